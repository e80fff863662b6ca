// Keeps a repeated log line to one per cause and sender per window, with a count of the ones held
// back. Any thread: the connection threads share one for their opening lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shared/log.hpp"

namespace zuva {

class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LogThrottle(std::chrono::milliseconds window);

  // Counts one occurrence. Returns how many occurrences a line written now stands for (this one
  // and those held back before it), or 0 when the line is to be held back.
  std::uint64_t admit(std::string_view cause, std::string_view sender, Clock::time_point now = Clock::now());
  std::size_t entries() const;

 private:
  struct Entry {
    Clock::time_point written;
    std::uint64_t held = 0;
  };
  void _sweep(Clock::time_point now);

  std::chrono::milliseconds _window;
  mutable std::mutex _lock;  // guards what follows
  std::unordered_map<std::string, Entry> _entries;
  std::size_t _sweep_at = 1024;
};

// Writes text at level unless the throttle holds it back; a line that stands for held-back ones
// says how many.
void log_throttled(LogThrottle& throttle, LogLevel level, std::string_view cause, std::string_view sender,
                   const std::string& text);

}  // namespace zuva
