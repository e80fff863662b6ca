#include "client/gui/key_translation.hpp"

#include <unicode/uchar.h>

#include "shared/utf8.hpp"

namespace zuva {

bool is_printable(char32_t code_point) {
  if (code_point == U' ') return true;
  switch (u_charType(static_cast<UChar32>(code_point))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::optional<std::string> translate_key(std::string_view keysym, std::string_view character) {
  for (const auto& [symbol, name] : SPECIAL_KEYS) {
    if (symbol == keysym) return std::string(name);
  }
  const auto code_point = single_code_point(character);
  if (!code_point || !is_printable(*code_point)) return std::nullopt;
  return std::string(character);
}

}  // namespace zuva
