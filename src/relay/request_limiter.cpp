/*
 * Keeps the times of each key's admitted requests, oldest first, so that allow() can trim expired
 * ones from the front and compare what is left with the limit.
 */
#include "relay/request_limiter.hpp"

#include <algorithm>

namespace zuva {

RequestLimiter::RequestLimiter(std::size_t limit, std::chrono::milliseconds window)
    : _limit(limit), _window(window) {}

bool RequestLimiter::allow(const std::string& key, Clock::time_point now) {
  auto& times = _recent[key];
  while (!times.empty() && now - times.front() >= _window) times.pop_front();
  if (times.size() >= _limit) return false;
  times.push_back(now);
  if (_recent.size() >= _sweep_at) _sweep(now);
  return true;
}

void RequestLimiter::_sweep(Clock::time_point now) {
  std::erase_if(_recent, [&](const auto& item) { return item.second.empty() || now - item.second.back() >= _window; });
  // Doubling spreads the cost of a full pass over many new keys: with 3000 left, the next sweep
  // waits for 6000.
  _sweep_at = std::max<std::size_t>(1024, _recent.size() * 2);
}

}  // namespace zuva
