// The host's side of a session: its start, the bar that says who controls this computer, monitor
// switching and remote input.
#include "app.hpp"
#include "payload.hpp"

namespace zuva {

void App::_start_host_session(const std::string& partner_id) {
  // The session it replaces stops streaming and lets go of the desktop first.
  _host.reset();
  _host = std::make_unique<HostSession>(
      _loop->get_executor(),
      HostSenders{[this](ControlMessage message) { _send(std::move(message)); },
                  [this](FrameMessage frame) { return _send_frame(std::move(frame)); },
                  [this](RegionUpdate update) { return _send_update(std::move(update)); },
                  [this] { return _reconnect_mgr && _reconnect_mgr->connection(); }},
      _settings.host);
  // A bar still shown from the session this one replaces stays out of the picture from the start.
  if (_host_bar_area) _host->mask_area(_host_bar_area);
  _post([this, partner_id] { _prepare_host_bar(partner_id); });
  _submit([this] { _start_capture_loop(); });
  _start_clipboard();
}

void App::_prepare_host_bar(const std::string& partner_id) {
  const ScreenRect area = _host_bar.prepare(partner_id);
  _submit([this, area] { _cover_host_bar(area); });
}

void App::_cover_host_bar(ScreenRect area) {
  if (!_host) return;  // the session ended meanwhile: its stop has hidden the bar
  _host_bar_area = area;
  _host->mask_area(area);
  _post([this] { _host_bar.reveal(); });
}

void App::_start_capture_loop() {
  if (_host) _host->start_capture_loop();
}

boost::asio::awaitable<void> App::_handle_select_monitor(const ControlMessage& message) {
  if (_current_role() != Role::host || !_host) co_return;
  _host->select_monitor(static_cast<int>(optional_integer(message.payload, "index", 1)));
}

boost::asio::awaitable<void> App::_handle_frame_ack(const ControlMessage& message) {
  if (_current_role() != Role::host || !_host) co_return;
  _host->handle_frame_ack(message.payload);
}

boost::asio::awaitable<void> App::_handle_input_event(const ControlMessage& message) {
  if (_current_role() != Role::host || !_host) co_return;
  _host->handle_input(message.payload);
}

}  // namespace zuva
