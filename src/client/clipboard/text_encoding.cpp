#include "client/clipboard/text_encoding.hpp"

#include "shared/utf8.hpp"

namespace zuva {

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) append_utf8(out, c);
  return out;
}

std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = next_code_point(text, i);
    out += cp && *cp < 0x100 ? static_cast<char>(*cp) : '?';
  }
  return out;
}

}  // namespace zuva
