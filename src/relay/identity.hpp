// Client IDs and session tokens from OpenSSL's random generator. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuva {

// Nine decimal digits, the first not 0. Throws std::runtime_error if the generator fails.
std::string random_client_id();
// 128 random bits as 32 lower-case hex digits. Throws std::runtime_error if the generator fails.
std::string random_token();
// A token's SHA-256 as 64 lower-case hex digits: what may be stored where others can read it.
std::string token_digest(const std::string& token);
// An ID as users type or paste it ("123 456 789", a no-break or thin space, a zero-width space or
// a byte order mark from a chat): every Unicode white space, space separator and format character
// removed. Nothing unless nine ASCII digits remain.
std::optional<std::string> typed_client_id(std::string_view typed);

}  // namespace zuva
