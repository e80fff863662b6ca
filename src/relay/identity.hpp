// Client IDs and session tokens from OpenSSL's random generator. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zuva {

// Nine decimal digits, the first not 0. Throws std::runtime_error if the generator fails.
std::string random_client_id();
// 128 random bits as 32 lower-case hex digits. Throws std::runtime_error if the generator fails.
std::string random_token();
// An ID as users type it ("123 456 789"): every white-space character removed.
std::string normalized_id(std::string_view typed);

}  // namespace zuva
