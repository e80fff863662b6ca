// When to try again to make a lost desktop duplication anew: at once, then after waits that double
// from the first to the longest, which bounds how long a rebuild the system would allow is put off.
// Portable; owned by one CaptureBackends (the thread that captures).
#pragma once

#include <chrono>

namespace zuva {

struct RebuildSettings {
  std::chrono::milliseconds first_wait{50};
  std::chrono::milliseconds longest_wait{1000};
};

class RebuildSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RebuildSchedule(RebuildSettings settings) : _settings(settings), _wait(settings.first_wait) {}

  // A rebuild starts at `now`: its first try is due at once.
  void start(Clock::time_point now);
  bool due(Clock::time_point now) const { return now >= _due; }
  // The try at `now` failed: the next one is due after the wait, which doubles up to the longest.
  void failed(Clock::time_point now);

 private:
  RebuildSettings _settings;
  std::chrono::milliseconds _wait;
  Clock::time_point _due;
};

}  // namespace zuva
