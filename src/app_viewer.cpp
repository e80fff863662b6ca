// The viewer's side of a session: the host's monitors and the input it sends; the window and what
// it shows live in the ViewerSession.
#include "app.hpp"
#include "payload.hpp"
#include "shared/json_members.hpp"
#include "shared/log.hpp"

namespace zuva {

void App::_start_viewer_session(const std::string& partner_id) {
  _viewer.start(partner_id);
  // For the toolbar's round trip, fresher than the keep-alive's pings give it.
  if (_reconnect_mgr) _reconnect_mgr->measure_round_trip(true);
  _start_clipboard();
}

boost::asio::awaitable<void> App::_handle_monitor_list(const ControlMessage& message) {
  if (_current_role() != Role::viewer) co_return;
  // Counted before any record is read: a bar of thousands of buttons would hold the GUI thread for minutes.
  const auto* monitors = find_member(message.payload, "monitors");
  if (monitors != nullptr && monitors->is_array() && monitors->get_array().size() > MAX_HOST_MONITORS) {
    log_warning("Monitor list ignored: %zu monitors, more than %zu", monitors->get_array().size(), MAX_HOST_MONITORS);
    co_return;
  }
  _viewer.receive_monitors(monitor_list(message.payload));
}

ViewerCallbacks App::_viewer_callbacks() {
  return {[this](std::function<void()> callback) { _post(std::move(callback)); },
          [this](boost::json::object event) { _send_input(std::move(event)); },
          [this](int index) { _send({MessageType::SELECT_MONITOR, boost::json::object{{"index", index}}}); },
          [this] { _request_disconnect(); },
          [this](boost::json::object ack) { _send({MessageType::FRAME_ACK, std::move(ack)}); }};
}

void App::_send_input(boost::json::object event) {
  if (!_has_connection) return;
  _send({MessageType::INPUT_EVENT, std::move(event)});
}

}  // namespace zuva
