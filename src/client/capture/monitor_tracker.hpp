// The host's monitor selection while the desktop changes under it: the platform list as last read,
// the selected index, and whether a change waits to be reported. Independent of the windowing
// system; owned by one ScreenCapture (the network thread during a host session).
#pragma once

#include <optional>
#include <vector>

#include "client/capture/monitor_choice.hpp"

namespace zuva {

class MonitorTracker {
 public:
  // Monitor 1 of the platform list read at the start.
  explicit MonitorTracker(std::vector<ScreenRect> platform_list);

  // Takes the list read now. True when it differs from the last one: the change is then reported
  // once by take_change, and a selected monitor gone from it gives way to monitor 1 (logged).
  bool update(const std::vector<ScreenRect>& platform_list);
  // Selects the index when the list has it; false (nothing changed) otherwise.
  bool select(int index, const std::vector<ScreenRect>& platform_list);
  int selected() const { return _selected; }
  // The platform list as last taken.
  const std::vector<ScreenRect>& known() const { return _known; }
  // The monitors of the list when it changed since the last call.
  std::optional<std::vector<MonitorRecord>> take_change();

 private:
  std::vector<ScreenRect> _known;
  int _selected = 1;
  bool _changed = false;
};

}  // namespace zuva
