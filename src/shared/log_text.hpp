// Text from the network made safe for one log line: no control character can end the line or
// forge another, and a huge text cannot flood it. Pure function; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuva {

inline constexpr std::size_t LOG_TEXT_LIMIT = 200;

// C0 and C1 controls, DEL, U+2028 and U+2029 become \xNN or \uNNNN, and a backslash becomes two,
// so an escape in the text cannot pass for one of ours. Bytes that are not UTF-8 become \xNN.
// Beyond limit bytes of input the rest is cut and "..." marks the cut.
std::string escape_for_log(std::string_view text, std::size_t limit = LOG_TEXT_LIMIT);

}  // namespace zuva
