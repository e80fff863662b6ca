/*
 * Looks up payload members and narrows JSON numbers to int, reporting bad input by exception.
 */
#include "shared/json_members.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace zuva {

const boost::json::value* find_member(const boost::json::value& payload, const char* name) {
  const auto* object = payload.if_object();
  if (object == nullptr) throw std::runtime_error("Payload is not an object");
  return object->if_contains(name);
}

int member_int(const boost::json::value& value, const char* name) {
  // Boost.JSON holds integers as int64 or uint64, so both are tried, each range-checked before the
  // cast. 3000000000 is refused, and so is 5.0, which is a double.
  if (const auto* i = value.if_int64(); i && *i >= std::numeric_limits<int>::min() &&
                                        *i <= std::numeric_limits<int>::max()) {
    return static_cast<int>(*i);
  }
  if (const auto* u = value.if_uint64(); u && *u <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    return static_cast<int>(*u);
  }
  throw std::runtime_error(std::string("Member is not an integer: ") + name);
}

}  // namespace zuva
