// From a Tk key event (key symbol and character) to the key name an input event carries. Plain
// functions without a display; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/key_names.hpp"

namespace zuva {

// False for control, format, surrogate, private-use and unassigned characters and for separators,
// the space excepted.
bool is_printable(char32_t code_point);

// The key name for a key symbol and the event's character (UTF-8): the SPECIAL_KEYS name, else the
// character itself when it is exactly one printable character, else nothing (the key is not sent).
std::optional<std::string> translate_key(std::string_view keysym, std::string_view character);

}  // namespace zuva
