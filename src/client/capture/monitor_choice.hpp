// Which desktop rectangle each monitor index stands for, independent of the windowing system.
// Plain values and functions; any thread.
#pragma once

#include <vector>

#include "shared/monitor.hpp"
#include "shared/screen_rect.hpp"

namespace zuva {

// The platform list: index 0 is the whole desktop, 1..n the monitors in the platform's order, or the
// whole desktop once more when the platform lists none.
std::vector<ScreenRect> platform_monitor_list(const ScreenRect& desktop, const std::vector<ScreenRect>& monitors);

// Every entry but the reserved index 0, numbered by its index.
std::vector<MonitorRecord> monitor_records(const std::vector<ScreenRect>& platform_list);

// 1 <= index < the list's length.
bool is_selectable(int index, const std::vector<ScreenRect>& platform_list);

// Monitor `index` of the list; throws std::runtime_error when it is gone from the list.
ScreenRect selected_monitor(const std::vector<ScreenRect>& platform_list, int index);

// The part of monitor `index` that lies on the desktop (index 0). Throws std::runtime_error when
// the monitor is gone from the list or lies wholly off the desktop.
ScreenRect capture_area(const std::vector<ScreenRect>& platform_list, int index);

}  // namespace zuva
