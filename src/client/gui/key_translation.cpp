/*
 * Chooses the name under which a key press is sent, trying three sources in turn: the table of
 * named keys, the character Tk delivered, and, under Control or Alt only, the character computed
 * from the keysym number.
 */
#include "client/gui/key_translation.hpp"

#include <utf8proc.h>

#include "shared/utf8.hpp"

namespace zuva {

bool is_printable(char32_t code_point) {
  if (code_point == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

std::optional<char32_t> keysym_character(std::uint32_t keysym) {
  // Latin-1 keysyms equal their code points; the gap from 0x7f to 0x9f holds control characters.
  if ((keysym >= 0x20 && keysym < 0x7f) || (keysym >= 0xa0 && keysym <= 0xff)) return keysym;
  // Unicode keysyms are the code point plus 0x01000000: 0x0100010d gives U+010D.
  if ((keysym & 0xff000000) == 0x01000000 && (keysym & 0xffffff) <= 0x10ffff) return keysym & 0xffffff;
  return std::nullopt;
}

std::optional<std::string> translate_key(std::string_view keysym, std::string_view character,
                                         const KeyContext& context) {
  if (const auto name = key_name_of_symbol(keysym, context.input2)) return std::string(*name);
  const auto code_point = single_code_point(character);
  if (code_point && is_printable(*code_point)) return std::string(character);
  if (context.modifiers.control || context.modifiers.alt) {
    const auto own = keysym_character(context.keysym);
    if (own && is_printable(*own)) {
      std::string name;
      append_utf8(name, *own);
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace zuva
