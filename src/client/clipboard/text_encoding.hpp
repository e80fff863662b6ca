// Conversions between the UTF-8 the partner sends and the Latin-1 of clipboard owners that offer
// only plain strings. Plain functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zuva {

std::string latin1_to_utf8(std::string_view text);
// Characters beyond Latin-1 become '?', and so does each byte that is not part of a UTF-8 sequence.
std::string utf8_to_latin1(std::string_view text);

}  // namespace zuva
