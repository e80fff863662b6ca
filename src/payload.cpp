#include "payload.hpp"

#include <limits>
#include <stdexcept>

namespace zuva {
namespace {

const boost::json::value* member(const boost::json::value& payload, const char* name) {
  const auto* object = payload.if_object();
  if (object == nullptr) throw std::runtime_error("Payload is not an object");
  return object->if_contains(name);
}

int to_int(const boost::json::value& value, const char* name) {
  if (const auto* i = value.if_int64(); i && *i >= std::numeric_limits<int>::min() &&
                                        *i <= std::numeric_limits<int>::max()) {
    return static_cast<int>(*i);
  }
  if (const auto* u = value.if_uint64(); u && *u <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    return static_cast<int>(*u);
  }
  throw std::runtime_error(std::string("Member is not an integer: ") + name);
}

}  // namespace

std::string required_string(const boost::json::value& payload, const char* name) {
  const auto* value = member(payload, name);
  if (value == nullptr) throw std::runtime_error(std::string("Missing member: ") + name);
  const auto* text = value->if_string();
  if (text == nullptr) throw std::runtime_error(std::string("Member is not a string: ") + name);
  return std::string(*text);
}

std::string optional_string(const boost::json::value& payload, const char* name, const char* fallback) {
  const auto* value = member(payload, name);
  if (value == nullptr) return fallback;
  const auto* text = value->if_string();
  if (text == nullptr) throw std::runtime_error(std::string("Member is not a string: ") + name);
  return std::string(*text);
}

std::int64_t optional_integer(const boost::json::value& payload, const char* name, std::int64_t fallback) {
  const auto* value = member(payload, name);
  return value == nullptr ? fallback : to_int(*value, name);
}

std::vector<MonitorRecord> monitor_list(const boost::json::value& payload) {
  const auto* value = member(payload, "monitors");
  if (value == nullptr) return {};
  const auto* array = value->if_array();
  if (array == nullptr) throw std::runtime_error("Member is not an array: monitors");
  std::vector<MonitorRecord> monitors;
  for (const auto& entry : *array) {
    const auto* record = entry.if_object();
    if (record == nullptr) throw std::runtime_error("Monitor record is not an object");
    const auto field = [&](const char* name) {
      const auto* v = record->if_contains(name);
      if (v == nullptr) throw std::runtime_error(std::string("Monitor record lacks ") + name);
      return to_int(*v, name);
    };
    monitors.push_back({field("index"), field("left"), field("top"), field("width"), field("height")});
  }
  return monitors;
}

boost::json::array monitor_list_json(const std::vector<MonitorRecord>& monitors) {
  boost::json::array list;
  for (const auto& monitor : monitors) list.push_back(to_json(monitor));
  return list;
}

}  // namespace zuva
