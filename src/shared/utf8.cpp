/*
 * Decodes and encodes UTF-8 one code point at a time. The other decoding functions build on
 * next_code_point, so they share its idea of what is malformed. A caller can loop until the index
 * reaches the end, since each call advances it by at least one byte.
 */
#include "shared/utf8.hpp"

namespace zuva {

// The index must be below text.size(), because the lead byte is read unchecked.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  std::size_t length;
  char32_t cp;
  char32_t smallest;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    // The lead byte gives the length and top bits; smallest is the lowest value that needs this
    // length.
    length = 2, cp = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, smallest = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  if (i + length > text.size()) {
    ++i;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) {
      // Skipping just the lead byte lets the byte that broke the sequence be decoded next: E2 41
      // gives nothing, then "A".
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms fail here: C0 80 decodes to 0, below 0x80.
  if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += length;
  return cp;
}

std::uint32_t decode_utf8(std::string_view text, std::size_t& i) { return next_code_point(text, i).value_or(0xFFFD); }

std::optional<char32_t> single_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t end = 0;
  const auto cp = next_code_point(text, end);
  // A lone malformed byte also reaches the end, but then cp itself is empty.
  if (end != text.size()) return std::nullopt;
  return cp;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::pair<std::uint16_t, std::uint16_t> utf16_surrogates(std::uint32_t code_point) {
  // For U+1F600, v is 0xF600, giving D83D and DE00. A code point below 0x10000 would wrap here.
  const std::uint32_t v = code_point - 0x10000;
  return {static_cast<std::uint16_t>(0xD800 + (v >> 10)), static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF))};
}

}  // namespace zuva
