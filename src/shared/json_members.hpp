// Reading members of a received JSON payload. Plain functions; any thread. A payload that is not an
// object, or a member of the wrong kind, throws std::runtime_error, which ends the read loop that
// called the handler.
#pragma once

#include <boost/json/value.hpp>

namespace zuva {

// The member `name` of the payload, or nullptr when it has none.
const boost::json::value* find_member(const boost::json::value& payload, const char* name);

// The value as an int; `name` is the member's name for the error message.
int member_int(const boost::json::value& value, const char* name);

}  // namespace zuva
