/*
 * Converts text between encodings in single passes, where malformed input yields a substitute
 * character instead of an error and only the Windows pair touches line ends.
 */
#include "client/clipboard/text_encoding.hpp"

#include "shared/utf8.hpp"

namespace zuva {

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A Latin-1 byte equals its code point; unsigned keeps 0xE9 from turning negative where char is
  // signed.
  for (const unsigned char c : text) append_utf8(out, c);
  return out;
}

std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // No step here: next_code_point moves i on.
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = next_code_point(text, i);
    out += cp && *cp < 0x100 ? static_cast<char>(*cp) : '?';
  }
  return out;
}

std::u16string utf8_to_windows_text(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  char32_t previous = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = decode_utf8(text, i);
    // Looking back one character keeps an existing CR LF whole: "a\r\nb\n" becomes "a\r\nb\r\n".
    if (c == U'\n' && previous != U'\r') out += u'\r';
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      const auto [high, low] = utf16_surrogates(c);
      out += static_cast<char16_t>(high);
      out += static_cast<char16_t>(low);
    }
    previous = c;
  }
  return out;
}

std::string windows_text_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // Only the CR is dropped; the next pass copies the LF, and a lone CR stays.
    if (unit == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    const bool high = unit >= 0xd800 && unit < 0xdc00;
    const bool low = unit >= 0xdc00 && unit < 0xe000;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] < 0xe000) {
      // The ++i consumes the low half too: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((unit - 0xd800u) << 10) + (text[++i] - 0xdc00u));
    } else {
      append_utf8(out, high || low ? 0xfffd : unit);
    }
  }
  return out;
}

}  // namespace zuva
