// At most a number of requests per key (a client, a source address) in a sliding window. Memory
// stays proportional to the keys that asked within one window. io_context thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

namespace zuva {

class RequestLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RequestLimiter(std::size_t limit, std::chrono::milliseconds window);

  // Counts the request and returns true when it is within the limit; a refused request is not counted.
  bool allow(const std::string& key, Clock::time_point now = Clock::now());

 private:
  void _sweep(Clock::time_point now);

  std::size_t _limit;
  std::chrono::milliseconds _window;
  std::unordered_map<std::string, std::deque<Clock::time_point>> _recent;
  std::size_t _sweep_at = 1024;
};

}  // namespace zuva
