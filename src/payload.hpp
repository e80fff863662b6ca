// Reading members of a received payload. A required member that is missing or of the wrong kind
// throws, which ends the read loop that called the handler.
#pragma once

#include <cstdint>
#include <string>

#include <boost/json/value.hpp>

namespace zuva {

std::string required_string(const boost::json::value& payload, const char* name);
std::string optional_string(const boost::json::value& payload, const char* name, const char* fallback);
std::int64_t optional_integer(const boost::json::value& payload, const char* name, std::int64_t fallback);

}  // namespace zuva
