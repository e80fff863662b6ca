/*
 * Rebuilds a text character by character, escaping what could disturb a log line.
 */
#include "shared/log_text.hpp"

#include <cstdint>
#include <cstdio>

#include "shared/utf8.hpp"

namespace zuva {

std::string escape_for_log(std::string_view text, std::size_t limit) {
  // The limit counts input bytes, so output can be longer: 200 newlines become 800 characters.
  const bool cut = text.size() > limit;
  if (cut) text = text.substr(0, limit);
  std::string out;
  out.reserve(text.size() + 3);
  char escape[16];
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::uint32_t cp = decode_utf8(text, i);
    // U+FFFD can also be genuine input, so the source bytes decide whether it stands for a
    // decoding failure.
    const bool malformed = cp == 0xFFFD && text.substr(start, i - start) != "\xEF\xBF\xBD";
    if (malformed || cp < 0x20 || cp == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[start]));
      out += escape;
    } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
      out += escape;
    } else if (cp == '\\') {
      out += "\\\\";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  if (cut) out += "...";
  return out;
}

}  // namespace zuva
