// Session requests, the server's refusal and end of a session, and the stop that releases it all.
#include "app.hpp"
#include "client/capture/screen_capture.hpp"
#include "client/clipboard/clipboard_sync.hpp"
#include "client/gui/viewer_window.hpp"
#include "client/input/input_handler.hpp"
#include "payload.hpp"

namespace zuva {

void App::_request_connect(std::string target_id) {
  if (!_has_connection) return;
  _set_role("viewer");
  _send({MessageType::CONNECT_REQUEST, boost::json::object{{"target_id", target_id}}});
  _main_window.set_status("Zahtev poslan ka " + target_id + "...");
  _main_window.set_session_active(true);
}

void App::_request_disconnect() {
  if (!_has_connection) return;
  _send({MessageType::DISCONNECT});
  _submit([this] { _stop_session(); });
  _main_window.set_session_active(false);
  _main_window.set_status("Veza prekinuta");
}

boost::asio::awaitable<void> App::_handle_session_rejected(const ControlMessage& message) {
  const std::string text = optional_string(message.payload, "message", "Odbijeno");
  _set_role(std::nullopt);
  _post([this, text] { _main_window.show_error(text); });
  _post_status("Spreman");
  co_return;
}

boost::asio::awaitable<void> App::_handle_disconnect(const ControlMessage& message) {
  const std::string reason = optional_string(message.payload, "reason", "Veza prekinuta");
  _stop_session();
  _post([this] { _main_window.set_session_active(false); });
  _post_status(reason);
  co_return;
}

void App::_stop_session() {
  if (!_capture_task.done()) _capture_task.cancel();
  _capture_task = Task();
  if (!_clipboard_task.done()) _clipboard_task.cancel();
  _clipboard_task = Task();
  if (_screen_capture) {
    _screen_capture->close();
    _screen_capture.reset();
  }
  _input_handler.reset();
  if (_clipboard_sync) {
    _clipboard_sync->stop();
    _clipboard_sync.reset();
  }
  _post([this] {
    if (_viewer_window) _viewer_window->destroy();
    _viewer_window.reset();
    std::lock_guard lock(_controller_lock);
    _viewer_window_exists = false;
  });
  {
    std::lock_guard lock(_controller_lock);
    _role.reset();
    _viewer_session_started = false;
    _held_frame.reset();
  }
  if (_reconnect_mgr) _reconnect_mgr->set_session_token(std::nullopt);
}

}  // namespace zuva
