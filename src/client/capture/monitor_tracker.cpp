/*
 * Keeps the last platform list and the selected index in step: update replaces the list and moves
 * a lost selection to monitor 1, and take_change hands over the new monitors.
 */
#include "client/capture/monitor_tracker.hpp"

#include <utility>

#include "shared/log.hpp"

namespace zuva {

MonitorTracker::MonitorTracker(std::vector<ScreenRect> platform_list) : _known(std::move(platform_list)) {}

bool MonitorTracker::update(const std::vector<ScreenRect>& platform_list) {
  if (platform_list == _known) return false;
  _known = platform_list;
  _changed = true;
  if (!is_selectable(_selected, platform_list)) {
    log_warning("Monitor %d is gone, capturing monitor 1", _selected);
    _selected = 1;
  }
  return true;
}

bool MonitorTracker::select(int index, const std::vector<ScreenRect>& platform_list) {
  if (!is_selectable(index, platform_list)) return false;
  _selected = index;
  return true;
}

std::optional<std::vector<MonitorRecord>> MonitorTracker::take_change() {
  if (!_changed) return std::nullopt;
  // Cleared on reading, so several updates between two calls are reported as one, with the latest
  // list.
  _changed = false;
  return monitor_records(_known);
}

}  // namespace zuva
