#include "session/viewer_session.hpp"

namespace zuva {

ViewerSession::ViewerSession(Tk& tk, ViewerCallbacks callbacks) : _tk(tk), _callbacks(std::move(callbacks)) {}

ViewerSession::~ViewerSession() = default;

void ViewerSession::start() {
  {
    std::lock_guard lock(_lock);
    // A frame held for an earlier session's window is not this session's picture.
    _held_frame.reset();
    _started = true;
  }
  _callbacks.post([this] { _create_viewer_window(); });
}

void ViewerSession::receive_monitors(std::vector<MonitorRecord> monitors) {
  std::optional<std::vector<MonitorRecord>> for_window;
  {
    std::lock_guard lock(_lock);
    _cached_monitors = std::move(monitors);
    if (_viewer_window_exists) for_window = _cached_monitors;
  }
  if (for_window) _callbacks.post([this, copy = std::move(*for_window)] { _apply_monitor_info(copy); });
}

void ViewerSession::receive_frame(FrameMessage frame) {
  {
    std::lock_guard lock(_lock);
    if (!_viewer_window_exists) {
      // Kept for the window about to open: a still host screen sends no second frame.
      if (_started) _held_frame = std::move(frame);
      return;
    }
  }
  _callbacks.post([this, frame = std::move(frame)] {
    if (_viewer_window) _viewer_window->update_frame(frame);
  });
}

void ViewerSession::stop() {
  _callbacks.post([this] { _destroy_viewer_window(); });
  std::lock_guard lock(_lock);
  _started = false;
  _held_frame.reset();
}

void ViewerSession::_create_viewer_window() {
  if (_viewer_window) _replaced_viewer_windows.push_back(std::move(_viewer_window));
  _viewer_window = std::make_unique<ViewerWindow>(_tk, _callbacks.send_input, _callbacks.request_disconnect);
  std::vector<MonitorRecord> monitors;
  std::optional<FrameMessage> held_frame;
  {
    std::lock_guard lock(_lock);
    _viewer_window_exists = true;
    monitors = _cached_monitors;
    held_frame = std::move(_held_frame);
    _held_frame.reset();
  }
  _apply_monitor_info(monitors);
  if (held_frame) _viewer_window->update_frame(*held_frame);
}

void ViewerSession::_apply_monitor_info(const std::vector<MonitorRecord>& monitors) {
  if (!_viewer_window || monitors.empty()) return;
  _viewer_window->set_host_monitor_size(monitors.front().width, monitors.front().height);
  if (monitors.size() > 1) {
    _viewer_window->show_monitor_selector(monitors, [this](int index) { _on_monitor_selected(index); });
  }
}

void ViewerSession::_on_monitor_selected(int index) {
  _callbacks.send_monitor_choice(index);
  std::vector<MonitorRecord> monitors;
  {
    std::lock_guard lock(_lock);
    monitors = _cached_monitors;
  }
  for (const auto& monitor : monitors) {
    if (monitor.index != index) continue;
    if (_viewer_window) _viewer_window->set_host_monitor_size(monitor.width, monitor.height);
    break;
  }
}

void ViewerSession::_destroy_viewer_window() {
  if (_viewer_window) _viewer_window->destroy();
  _viewer_window.reset();
  std::lock_guard lock(_lock);
  _viewer_window_exists = false;
}

}  // namespace zuva
