/*
 * Converts text in both directions, with a shortcut for plain ASCII, which has the same bytes in
 * both forms. Other text goes through Tcl's Unicode units, because Tcl's internal bytes differ
 * from real UTF-8 for some characters.
 */
#include "client/gui/tcl_text.hpp"

#include <cstdint>
#include <vector>

#include "shared/utf8.hpp"

namespace zuva {
namespace {

bool is_ascii(std::string_view text) {
  for (const unsigned char c : text) {
    // Zero counts as not ASCII: Tcl stores it inside a string as two bytes, so it must take the
    // long way.
    if (c == 0 || c >= 0x80) return false;
  }
  return true;
}

}  // namespace

Tcl_Obj* new_tcl_string(std::string_view utf8) {
  if (is_ascii(utf8)) return Tcl_NewStringObj(utf8.data(), static_cast<int>(utf8.size()));
  std::vector<Tcl_UniChar> units;
  units.reserve(utf8.size());
  // The loop has no step of its own: decode_utf8() moves i past what it read.
  for (std::size_t i = 0; i < utf8.size();) {
    const std::uint32_t cp = decode_utf8(utf8, i);
    // Where Tcl_UniChar is wider than 16 bits, one unit holds the whole character and no pair is
    // needed.
    if (cp >= 0x10000 && sizeof(Tcl_UniChar) == 2) {
      const auto [high, low] = utf16_surrogates(cp);
      units.push_back(static_cast<Tcl_UniChar>(high));
      units.push_back(static_cast<Tcl_UniChar>(low));
    } else {
      units.push_back(static_cast<Tcl_UniChar>(cp));
    }
  }
  return Tcl_NewUnicodeObj(units.data(), static_cast<int>(units.size()));
}

std::string tcl_string(Tcl_Obj* object) {
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(object, &length);
  const std::string_view view(bytes, static_cast<std::size_t>(length));
  if (is_ascii(view)) return std::string(view);

  // From here length counts units, no longer bytes.
  const Tcl_UniChar* units = Tcl_GetUnicodeFromObj(object, &length);
  std::string out;
  out.reserve(static_cast<std::size_t>(length) * 2);
  for (int i = 0; i < length; ++i) {
    std::uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Half a pair on its own has no valid UTF-8 form, so it becomes the replacement character.
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace zuva
