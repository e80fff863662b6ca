// The viewer's side of a session: its window, the host's monitors and the input it sends.
#include "app.hpp"
#include "client/gui/viewer_window.hpp"
#include "payload.hpp"

namespace zuva {

void App::_start_viewer_session(const std::string&) {
  _post([this] { _create_viewer_window(); });
  _start_clipboard();
}

void App::_create_viewer_window() {
  if (_viewer_window) _replaced_viewer_windows.push_back(std::move(_viewer_window));
  _viewer_window = std::make_unique<ViewerWindow>(
      _main_window.tk(), [this](boost::json::object event) { _send_input(std::move(event)); },
      [this] { _request_disconnect(); });
  std::vector<MonitorRecord> monitors;
  std::optional<FrameMessage> held_frame;
  {
    std::lock_guard lock(_controller_lock);
    _viewer_window_exists = true;
    monitors = _cached_monitors;
    held_frame = std::move(_held_frame);
    _held_frame.reset();
  }
  _apply_monitor_info(monitors);
  if (held_frame) _viewer_window->update_frame(*held_frame);
}

boost::asio::awaitable<void> App::_handle_monitor_list(const ControlMessage& message) {
  if (_current_role() != "viewer") co_return;
  auto monitors = monitor_list(message.payload);
  std::optional<std::vector<MonitorRecord>> for_window;
  {
    std::lock_guard lock(_controller_lock);
    _cached_monitors = std::move(monitors);
    if (_viewer_window_exists) for_window = _cached_monitors;
  }
  // Without a window now, its creation applies the cached list.
  if (for_window) _post([this, copy = std::move(*for_window)] { _apply_monitor_info(copy); });
}

void App::_apply_monitor_info(const std::vector<MonitorRecord>& monitors) {
  if (!_viewer_window || monitors.empty()) return;
  _viewer_window->set_host_monitor_size(monitors.front().width, monitors.front().height);
  if (monitors.size() > 1) {
    _viewer_window->show_monitor_selector(monitors, [this](int index) { _on_monitor_selected(index); });
  }
}

void App::_on_monitor_selected(int index) {
  _send({MessageType::SELECT_MONITOR, boost::json::object{{"index", index}}});
  std::vector<MonitorRecord> monitors;
  {
    std::lock_guard lock(_controller_lock);
    monitors = _cached_monitors;
  }
  for (const auto& monitor : monitors) {
    if (monitor.index != index) continue;
    if (_viewer_window) _viewer_window->set_host_monitor_size(monitor.width, monitor.height);
    break;
  }
}

void App::_send_input(boost::json::object event) {
  if (!_has_connection) return;
  _send({MessageType::INPUT_EVENT, std::move(event)});
}

}  // namespace zuva
