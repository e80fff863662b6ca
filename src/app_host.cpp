// The host's side of a session: monitors, the capture loop, monitor switching and remote input.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "app.hpp"
#include "client/capture/screen_capture.hpp"
#include "client/input/input_handler.hpp"
#include "payload.hpp"
#include "shared/log.hpp"

namespace zuva {

void App::_start_host_session(const std::string&) {
  _screen_capture = std::make_unique<ScreenCapture>();
  _input_handler = std::make_unique<InputHandler>();
  const auto [left, top] = _screen_capture->monitor_offset();
  _input_handler->set_monitor_offset(left, top);
  _send({MessageType::MONITOR_LIST, boost::json::object{{"monitors", monitor_list_json(_screen_capture->get_monitors())}}});
  _submit([this] { _start_capture_loop(); });
  _start_clipboard();
}

void App::_start_capture_loop() {
  if (!_capture_task.done()) _capture_task.cancel();
  _capture_task = Task::spawn(_loop->get_executor(), _capture_loop());
}

boost::asio::awaitable<void> App::_capture_loop() {
  boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor);
  try {
    for (;;) {
      // A replaced loop may wake once more after its cancellation; it must not capture again.
      if ((co_await boost::asio::this_coro::cancellation_state).cancelled() != boost::asio::cancellation_type::none) {
        co_return;
      }
      if (!_screen_capture || !_reconnect_mgr || !_reconnect_mgr->connection()) co_return;
      auto frame = _screen_capture->capture();
      if (frame) {
        co_await _reconnect_mgr->connection()->send_frame(std::move(*frame));
        wait.expires_after(_settings.frame_sent_wait);
      } else {
        wait.expires_after(_settings.unchanged_screen_wait);
      }
      co_await wait.async_wait(boost::asio::use_awaitable);
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) co_return;
    log_error("Capture loop error: %s", e.what());
  } catch (const std::exception& e) {
    log_error("Capture loop error: %s", e.what());
  }
}

boost::asio::awaitable<void> App::_handle_select_monitor(const ControlMessage& message) {
  if (_current_role() != "host" || !_screen_capture) co_return;
  const int index = static_cast<int>(optional_integer(message.payload, "index", 1));
  _screen_capture->set_monitor(index);
  const auto [left, top] = _screen_capture->monitor_offset();
  if (_input_handler) _input_handler->set_monitor_offset(left, top);
  log_info("Monitor switched to %d (offset %d,%d)", index, left, top);
}

boost::asio::awaitable<void> App::_handle_input_event(const ControlMessage& message) {
  if (_current_role() != "host" || !_input_handler) co_return;
  _input_handler->handle(message.payload);
}

}  // namespace zuva
