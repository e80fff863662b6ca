/*
 * Reads members of a JSON payload through find_member and returns strings as copies. A fallback
 * stands in only for a member that is not found; a string member of another kind throws even where
 * it is optional.
 */
#include "payload.hpp"

#include <stdexcept>

#include "shared/json_members.hpp"

namespace zuva {

std::string required_string(const boost::json::value& payload, const char* name) {
  const auto* value = find_member(payload, name);
  if (value == nullptr) throw std::runtime_error(std::string("Missing member: ") + name);
  const auto* text = value->if_string();
  if (text == nullptr) throw std::runtime_error(std::string("Member is not a string: ") + name);
  return std::string(*text);
}

// The fallback must not be null, since it is converted to a std::string.
std::string optional_string(const boost::json::value& payload, const char* name, const char* fallback) {
  const auto* value = find_member(payload, name);
  if (value == nullptr) return fallback;
  const auto* text = value->if_string();
  if (text == nullptr) throw std::runtime_error(std::string("Member is not a string: ") + name);
  return std::string(*text);
}

std::int64_t optional_integer(const boost::json::value& payload, const char* name, std::int64_t fallback) {
  const auto* value = find_member(payload, name);
  // Only a found value goes through member_int; the fallback is returned as given.
  return value == nullptr ? fallback : member_int(*value, name);
}

}  // namespace zuva
