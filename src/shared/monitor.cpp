/*
 * Converts monitor records to JSON and back, using the same five member names in both directions,
 * so a renamed member has to change on both sides. Reading is all or nothing: the first malformed
 * record throws and no partial list comes back.
 */
#include "shared/monitor.hpp"

#include <stdexcept>
#include <string>

#include "shared/json_members.hpp"

namespace zuva {

boost::json::object to_json(const MonitorRecord& m) {
  boost::json::object o;
  o["index"] = m.index;
  o["left"] = m.left;
  o["top"] = m.top;
  o["width"] = m.width;
  o["height"] = m.height;
  return o;
}

std::vector<MonitorRecord> monitor_list(const boost::json::value& payload) {
  // A missing list is a normal, empty result; a member of another type throws.
  const auto* value = find_member(payload, "monitors");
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
      return member_int(*v, name);
    };
    // Braced initializers run left to right, so with several members missing the error names the
    // first in this order.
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
