// Conversions between the UTF-8 the partner sends and the Latin-1 of clipboard owners that offer
// only plain strings, and the UTF-16 text of the Windows clipboard. Plain functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zuva {

std::string latin1_to_utf8(std::string_view text);
// Characters beyond Latin-1 become '?', and so does each byte that is not part of a UTF-8 sequence.
std::string utf8_to_latin1(std::string_view text);

// Windows programs expect CR LF line ends: each LF that no CR precedes gains one. Each byte that is
// not part of a UTF-8 sequence becomes U+FFFD.
std::u16string utf8_to_windows_text(std::string_view text);
// Back, with CR LF as LF; a surrogate without its partner becomes U+FFFD.
std::string windows_text_to_utf8(std::u16string_view text);

}  // namespace zuva
