// A handle on a coroutine running on the network thread's io_context. Network thread only; the
// handle may be dropped while the coroutine runs (it then runs to its end, uncancellable).
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zuva {

class Task {
 public:
  Task() = default;  // empty: done() is true

  // Starts the coroutine. A failure that escapes it is logged at WARNING, unless it was cancelled.
  static Task spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> work);

  // Ends the coroutine at its next wait (timer, connect, read, write), without a log line.
  void cancel();
  bool done() const;

 private:
  struct State;
  std::shared_ptr<State> _state;
};

}  // namespace zuva
