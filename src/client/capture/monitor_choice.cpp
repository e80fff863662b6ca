/*
 * Builds and reads a list of rectangles in which entry 0 is the desktop and the monitors follow,
 * so a monitor's index is its position in the list. A capture area is the chosen entry clipped to
 * entry 0.
 */
#include "client/capture/monitor_choice.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zuva {

std::vector<ScreenRect> platform_monitor_list(const ScreenRect& desktop, const std::vector<ScreenRect>& monitors) {
  std::vector<ScreenRect> list{desktop};
  list.insert(list.end(), monitors.begin(), monitors.end());
  // With no monitors given, the desktop also becomes monitor 1, so index 1 exists in every list
  // built here.
  if (list.size() == 1) list.push_back(desktop);
  return list;
}

std::vector<MonitorRecord> monitor_records(const std::vector<ScreenRect>& platform_list) {
  std::vector<MonitorRecord> records;
  for (std::size_t i = 1; i < platform_list.size(); ++i) {
    const ScreenRect& r = platform_list[i];
    records.push_back({static_cast<int>(i), r.left, r.top, r.width, r.height});
  }
  return records;
}

bool is_selectable(int index, const std::vector<ScreenRect>& platform_list) {
  return index >= 1 && index < static_cast<int>(platform_list.size());
}

ScreenRect selected_monitor(const std::vector<ScreenRect>& platform_list, int index) {
  if (index >= static_cast<int>(platform_list.size())) {
    throw std::runtime_error("Monitor " + std::to_string(index) + " is no longer present");
  }
  return platform_list[index];
}

ScreenRect capture_area(const std::vector<ScreenRect>& platform_list, int index) {
  const ScreenRect area = intersect(selected_monitor(platform_list, index), platform_list.front());
  // Without an overlap with the desktop there are no pixels to grab.
  if (area.width == 0 || area.height == 0) throw std::runtime_error("The selected monitor is off the screen");
  return area;
}

}  // namespace zuva
