// UTF-8 helpers shared by the JSON writer and the Tcl string conversion. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuva {

// Decodes the sequence at text[i] and advances i past it; a malformed sequence yields U+FFFD and
// consumes one byte, so any byte string decodes without reading out of bounds.
std::uint32_t decode_utf8(std::string_view text, std::size_t& i);
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace zuva
