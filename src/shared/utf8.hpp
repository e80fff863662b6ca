// The one UTF-8 decoder and encoder, shared by the JSON writer, the Tcl string conversion, key names
// and the clipboard's text conversions. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zuva {

// Decodes the sequence at text[i] and advances i past it. A malformed sequence (a stray or truncated
// byte, an overlong form, a surrogate, beyond U+10FFFF) gives nothing and consumes one byte, so any
// byte string decodes without reading out of bounds.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);
// As next_code_point, with U+FFFD for a malformed sequence.
std::uint32_t decode_utf8(std::string_view text, std::size_t& i);
// The code point of a text that is exactly one well-formed sequence, else nothing.
std::optional<char32_t> single_code_point(std::string_view text);

void append_utf8(std::string& out, std::uint32_t code_point);

// The UTF-16 surrogate pair (high, low) of a code point beyond U+FFFF.
std::pair<std::uint16_t, std::uint16_t> utf16_surrogates(std::uint32_t code_point);

}  // namespace zuva
