// One monitor of the host as it goes on the wire. Plain value; any thread.
#pragma once

#include <boost/json/object.hpp>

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
inline boost::json::object to_json(const MonitorRecord& m) {
  boost::json::object o;
  o["index"] = m.index;
  o["left"] = m.left;
  o["top"] = m.top;
  o["width"] = m.width;
  o["height"] = m.height;
  return o;
}

}  // namespace zuva
