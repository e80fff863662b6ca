#include "client/network/task.hpp"

#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>

#include "client/network/error_text.hpp"
#include "shared/log.hpp"

namespace zuva {

struct Task::State {
  boost::asio::any_io_executor executor;
  boost::asio::cancellation_signal signal;
  bool cancelled = false;
  bool done = false;
};

Task Task::spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> work) {
  Task task;
  task._state = std::make_shared<State>();
  task._state->executor = ex;
  // The completion handler owns the state, so the signal outlives every operation bound to it.
  boost::asio::co_spawn(ex, std::move(work),
                        boost::asio::bind_cancellation_slot(
                            task._state->signal.slot(), [state = task._state](std::exception_ptr failure) {
                              state->done = true;
                              // After a cancellation whatever ends the coroutine is a clean stop.
                              if (failure && !state->cancelled) {
                                log_warning("Task failed: %s", error_text(failure).c_str());
                              }
                            }));
  return task;
}

void Task::cancel() {
  if (!_state || _state->done) return;
  // The signal belongs to the network thread; dispatch runs inline when already there.
  boost::asio::dispatch(_state->executor, [state = _state] {
    if (state->done) return;
    state->cancelled = true;
    state->signal.emit(boost::asio::cancellation_type::terminal);
  });
}

bool Task::done() const { return !_state || _state->done; }

}  // namespace zuva
