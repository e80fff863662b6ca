/*
 * Each failure uses the current wait before doubling it: the defaults give 50, 100, 200, 400, 800,
 * then 1000 ms.
 */
#include "client/capture/rebuild_schedule.hpp"

#include <algorithm>

namespace zuva {

void RebuildSchedule::start(Clock::time_point now) {
  _due = now;
  _wait = _settings.first_wait;
}

void RebuildSchedule::failed(Clock::time_point now) {
  _due = now + _wait;
  _wait = std::min(_wait * 2, _settings.longest_wait);
}

}  // namespace zuva
