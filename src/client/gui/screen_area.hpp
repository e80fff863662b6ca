// Rectangles on the local screen and where a window goes on the monitors: plain values and
// arithmetic without a display; any thread.
#pragma once

#include <vector>

#include "shared/screen_rect.hpp"

namespace zuva {

struct ScreenMonitor {
  ScreenRect area;
  bool primary = false;
};

// The monitor marked primary, else the first; `monitors` is never empty.
ScreenRect primary_monitor(const std::vector<ScreenMonitor>& monitors);

// The monitor that shares the largest area with `window` (the first of equals), or the primary
// one when the window lies on none.
ScreenRect monitor_holding(const std::vector<ScreenMonitor>& monitors, const ScreenRect& window);

// A width x height window centred on `monitor`, offsets rounded down (also when it is larger).
ScreenRect centred_on(const ScreenRect& monitor, int width, int height);

// A width x height window against the top edge of `monitor`, centred across it.
ScreenRect top_centre_of(const ScreenRect& monitor, int width, int height);

}  // namespace zuva
