/*
 * Picks a monitor for a window and computes the window's position on it, purely from the
 * rectangles passed in. The monitor's own offset is added to each centred position, so results are
 * in the coordinates of the whole screen.
 */
#include "client/gui/screen_area.hpp"

#include <algorithm>

namespace zuva {
namespace {

// Rounds down also when the window is wider than the room.
int centred(int room, int size) {
  const int spare = room - size;
  // Division alone rounds towards zero: a room of 100 and a size of 103 leave -3, which must give
  // -2, not -1.
  return spare >= 0 ? spare / 2 : -((-spare + 1) / 2);
}

long long overlap(const ScreenRect& a, const ScreenRect& b) {
  const ScreenRect common = intersect(a, b);
  // Widened before multiplying, so that a large area does not overflow int.
  return static_cast<long long>(common.width) * common.height;
}

}  // namespace

ScreenRect primary_monitor(const std::vector<ScreenMonitor>& monitors) {
  const auto it = std::find_if(monitors.begin(), monitors.end(), [](const ScreenMonitor& m) { return m.primary; });
  return it != monitors.end() ? it->area : monitors.front().area;
}

ScreenRect monitor_holding(const std::vector<ScreenMonitor>& monitors, const ScreenRect& window) {
  const ScreenMonitor* best = nullptr;
  long long best_overlap = 0;
  for (const auto& monitor : monitors) {
    const long long shared = overlap(monitor.area, window);
    // Strictly greater keeps the first of equal monitors, and starting from 0 leaves best null
    // when nothing overlaps.
    if (shared > best_overlap) {
      best = &monitor;
      best_overlap = shared;
    }
  }
  return best != nullptr ? best->area : primary_monitor(monitors);
}

ScreenRect centred_on(const ScreenRect& monitor, int width, int height) {
  return {monitor.left + centred(monitor.width, width), monitor.top + centred(monitor.height, height), width, height};
}

ScreenRect top_centre_of(const ScreenRect& monitor, int width, int height) {
  return {monitor.left + centred(monitor.width, width), monitor.top, width, height};
}

}  // namespace zuva
