// Session requests, the server's refusal and end of a session, and the stop that releases it all.
#include <utility>

#include "app.hpp"
#include "payload.hpp"

namespace zuva {

void App::_request_connect(std::string target_id) {
  if (!_has_connection) return;
  _set_role(Role::viewer);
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

// Each session object releases what it holds as it is destroyed.
void App::_stop_session() {
  _host.reset();
  // After the capture stopped: nothing grabs the screen while the bar goes away.
  if (std::exchange(_host_bar_area, std::nullopt)) _post([this] { _host_bar.hide(); });
  _clipboard.reset();
  _viewer.stop();
  _set_role(std::nullopt);
  if (_reconnect_mgr) _reconnect_mgr->set_session_token(std::nullopt);
}

}  // namespace zuva
