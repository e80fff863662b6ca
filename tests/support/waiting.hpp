// Waiting with a deadline: the one polling loop of the tests and benchmarks. Any thread; what a
// call is handed runs on the calling thread, within the call.
#pragma once

#include <chrono>
#include <thread>

namespace zuva::test {

// A moment some time ahead, for waits that are made of several shorter ones.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout) : _end(std::chrono::steady_clock::now() + timeout) {}
  bool passed() const { return std::chrono::steady_clock::now() >= _end; }
  // The time left, zero or less once the deadline has passed.
  std::chrono::milliseconds left() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(_end - std::chrono::steady_clock::now());
  }

 private:
  std::chrono::steady_clock::time_point _end;
};

// Checks `done` until it holds or `timeout` passes, calling `step` between two checks: one turn of
// the event loop that drives what `done` waits for. True when `done` held.
template <typename Done, typename Step>
bool eventually(Done&& done, std::chrono::milliseconds timeout, Step&& step) {
  const Deadline deadline(timeout);
  for (;;) {
    if (done()) return true;
    if (deadline.passed()) return false;
    step();
  }
}

// The same for a condition that other threads or processes make true: it is polled every 5 ms.
template <typename Done>
bool eventually(Done&& done, std::chrono::milliseconds timeout) {
  return eventually(done, timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
}

}  // namespace zuva::test
