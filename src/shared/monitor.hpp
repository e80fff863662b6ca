// One monitor of the host as it goes on the wire, and the `monitors` list of a payload. Plain values
// and functions; any thread.
#pragma once

#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace zuva {

struct MonitorRecord {
  int index = 0;  // position in the host's monitor list, from 1
  int left = 0;   // desktop coordinates of the top-left corner (the space of synthetic input)
  int top = 0;
  int width = 0;
  int height = 0;

  bool operator==(const MonitorRecord&) const = default;
};

// {index, left, top, width, height}, in that order.
boost::json::object to_json(const MonitorRecord& m);

// The payload's `monitors` member as records; an empty list when missing. Throws std::runtime_error
// when the payload is not an object or the list or one of its records is malformed.
std::vector<MonitorRecord> monitor_list(const boost::json::value& payload);
boost::json::array monitor_list_json(const std::vector<MonitorRecord>& monitors);

}  // namespace zuva
