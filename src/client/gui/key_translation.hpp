// From a Tk key event (key symbol, character, keysym number and modifiers) to the key name an
// input event carries. Plain functions without a display; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/key_names.hpp"

namespace zuva {

// The modifiers held when a key event came (Tk's state before the key itself).
struct KeyModifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
};

// What the viewer knows of one key event besides its symbol and character.
struct KeyContext {
  bool input2 = false;           // the partner understands INPUT2_KEYS
  KeyModifiers modifiers;
  std::uint32_t keysym = 0;      // the X keysym number Tk reports (%N); 0 when unknown
};

// False for control, format, surrogate, private-use and unassigned characters and for separators,
// the space excepted.
bool is_printable(char32_t code_point);

// The character a keysym stands for (Latin-1 and Unicode keysyms), or nothing.
std::optional<char32_t> keysym_character(std::uint32_t keysym);

// The key name for a key symbol and the event's character (UTF-8): the SPECIAL_KEYS name (or an
// INPUT2_KEYS one for an input2 partner), else the character itself when it is exactly one
// printable character. Under Control or Alt a key whose character is not printable (Ctrl+C gives
// a control character) is sent as the character of its keysym, so that the host sees Ctrl and the
// letter. Else nothing: the key is not sent.
std::optional<std::string> translate_key(std::string_view keysym, std::string_view character,
                                         const KeyContext& context = {});

}  // namespace zuva
