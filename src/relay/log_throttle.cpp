#include "relay/log_throttle.hpp"

#include <algorithm>

namespace zuva {

LogThrottle::LogThrottle(std::chrono::milliseconds window) : _window(window) {}

std::uint64_t LogThrottle::admit(std::string_view cause, std::string_view sender, Clock::time_point now) {
  const std::lock_guard guard(_lock);
  std::string key(cause);
  key += '\n';
  key += sender;
  const auto [found, inserted] = _entries.try_emplace(std::move(key), Entry{now, 0});
  if (inserted) {
    if (_entries.size() >= _sweep_at) _sweep(now);
    return 1;
  }
  Entry& entry = found->second;
  if (now - entry.written < _window) {
    ++entry.held;
    return 0;
  }
  const std::uint64_t count = entry.held + 1;
  entry = Entry{now, 0};
  return count;
}

std::size_t LogThrottle::entries() const {
  const std::lock_guard guard(_lock);
  return _entries.size();
}

// Entries whose window has passed: what they held back is forgotten with them, so the map stays
// as large as the set of senders that repeated something within one window.
void LogThrottle::_sweep(Clock::time_point now) {
  std::erase_if(_entries, [&](const auto& item) { return now - item.second.written >= _window; });
  _sweep_at = std::max<std::size_t>(1024, _entries.size() * 2);
}

void log_throttled(LogThrottle& throttle, LogLevel level, std::string_view cause, std::string_view sender,
                   const std::string& text) {
  const std::uint64_t count = throttle.admit(cause, sender);
  if (count == 0) return;
  const std::string more =
      count > 1 ? " (" + std::to_string(count - 1) + " more like it since the last such line)" : std::string();
  if (level == LogLevel::warning) {
    log_warning("%s%s", text.c_str(), more.c_str());
  } else {
    log_info("%s%s", text.c_str(), more.c_str());
  }
}

}  // namespace zuva
