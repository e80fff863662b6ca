// Session requests, the server's refusal and end of a session, and the stop that releases it all.
#include <utility>

#include "app.hpp"
#include "payload.hpp"
#include "shared/log.hpp"
#include "shared/log_text.hpp"

namespace zuva {

void App::_request_connect(std::string target_id) {
  if (!_has_connection) return;
  _set_role(Role::viewer);
  _submit([this, target_id] { _send_connect_request(target_id); });
  _main_window.set_status("Zahtev poslan ka " + target_id + "...");
  _main_window.set_session_active(true);
}

void App::_request_disconnect() {
  if (!_has_connection) return;
  _submit([this] { _end_session(); });
  _main_window.set_session_active(false);
  _main_window.set_status("Veza prekinuta");
}

void App::_end_session() {
  const auto connection = _reconnect_mgr ? _reconnect_mgr->connection() : nullptr;
  const bool link_up = connection && connection->connected();
  const auto token = _reconnect_mgr ? _reconnect_mgr->session_token() : std::nullopt;
  if (link_up) _send({MessageType::DISCONNECT});
  _stop_session();
  if (!link_up && token) {
    // A disconnect now would go down with the dead link. The session's resume on the next link is
    // answered with it instead (_handle_reconnect_accepted), which ends the partner's wait as soon
    // as this client is back, not when the relay's grace period runs out.
    _reconnect_mgr->set_session_token(token);
    _ended_during_loss = true;
    log_info("Session ended during a connection loss: it ends for the partner once the connection is back");
  }
}

boost::asio::awaitable<void> App::_handle_session_rejected(const ControlMessage& message) {
  const std::string text = optional_string(message.payload, "message", "Odbijeno");
  _set_role(std::nullopt);
  _e2e.reset();
  _post([this, text] { _main_window.show_error(text); });
  // There is nothing to end: the user may ask again at once.
  _post([this] { _main_window.set_session_active(false); });
  _post_status("Spreman");
  co_return;
}

boost::asio::awaitable<void> App::_handle_disconnect(const ControlMessage& message) {
  const std::string reason = optional_string(message.payload, "reason", "Veza prekinuta");
  if (std::exchange(_ended_during_loss, false)) {
    // The session the user ended during a loss expired before the link came back; the user saw it end.
    log_info("The session ended during the loss is over: %s", escape_for_log(reason).c_str());
    if (_reconnect_mgr) _reconnect_mgr->set_session_token(std::nullopt);
    co_return;
  }
  _stop_session();
  _post([this] { _main_window.set_session_active(false); });
  _post_status(reason);
}

// Each session object releases what it holds as it is destroyed.
void App::_stop_session() {
  _host.reset();
  // After the capture stopped: nothing grabs the screen while the bar goes away.
  if (std::exchange(_host_bar_area, std::nullopt)) _post([this] { _host_bar.hide(); });
  _clipboard.reset();
  _viewer.stop();
  if (_reconnect_mgr) _reconnect_mgr->measure_round_trip(false);
  _set_role(std::nullopt);
  _partner_id.reset();
  _e2e.reset();
  if (_reconnect_mgr) _reconnect_mgr->set_session_token(std::nullopt);
}

}  // namespace zuva
