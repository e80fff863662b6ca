#include "session/host_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/system/system_error.hpp>

#include "client/capture/screen_capture.hpp"
#include "client/input/input_handler.hpp"
#include "shared/monitor.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

namespace asio = boost::asio;

}  // namespace

HostSession::HostSession(asio::any_io_executor executor, HostSenders senders, HostTimings timings)
    : _executor(std::move(executor)),
      _senders(std::move(senders)),
      _timings(timings),
      _screen_capture(std::make_unique<ScreenCapture>()),
      _input_handler(std::make_unique<InputHandler>()) {
  const auto [left, top] = _screen_capture->monitor_offset();
  _input_handler->set_monitor_offset(left, top);
  const auto monitors = monitor_list_json(_screen_capture->get_monitors());
  _senders.send_control({MessageType::MONITOR_LIST, boost::json::object{{"monitors", monitors}}});
}

HostSession::~HostSession() {
  _capture_task.cancel();
  _screen_capture->close();
}

void HostSession::start_capture_loop() {
  _capture_task.cancel();
  _capture_task = Task::spawn(_executor, _capture_loop());
}

void HostSession::resume() {
  // Changes made during the loss went into the dead connection: send the screen once anew.
  _screen_capture->reset_digest();
  start_capture_loop();
}

void HostSession::select_monitor(int index) {
  _screen_capture->set_monitor(index);
  const auto [left, top] = _screen_capture->monitor_offset();
  _input_handler->set_monitor_offset(left, top);
  log_info("Monitor switched to %d (offset %d,%d)", index, left, top);
}

void HostSession::handle_input(const boost::json::value& event) { _input_handler->handle(event); }

// The loop's boundary: a failed capture, encoding or send ends streaming with one log line; a
// cancelled loop ends without a word and touches nothing of a session that may be gone by then.
asio::awaitable<void> HostSession::_capture_loop() {
  try {
    co_await _stream();
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) log_error("Capture loop error: %s", e.what());
  } catch (const std::exception& e) {
    log_error("Capture loop error: %s", e.what());
  }
}

asio::awaitable<void> HostSession::_stream() {
  asio::steady_timer wait(_executor);
  for (;;) {
    // A replaced loop may wake once more after its cancellation; it must not capture again.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none || !_senders.has_connection()) co_return;
    auto frame = _screen_capture->capture();
    if (frame) {
      co_await _senders.send_frame(std::move(*frame));
      wait.expires_after(_timings.frame_sent_wait);
    } else {
      wait.expires_after(_timings.unchanged_screen_wait);
    }
    const auto [ec] = co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;  // cancelled
  }
}

}  // namespace zuva
