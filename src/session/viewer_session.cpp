#include "session/viewer_session.hpp"

#include <algorithm>
#include <utility>

#include "shared/log.hpp"

namespace zuva {

ViewerSession::ViewerSession(Tk& tk, ViewerCallbacks callbacks) : _tk(tk), _callbacks(std::move(callbacks)) {}

ViewerSession::~ViewerSession() = default;

void ViewerSession::start(const std::string& partner_id) {
  {
    std::lock_guard lock(_lock);
    // A frame held for an earlier session's window is not this session's picture.
    _held_frame.reset();
    _update_missed = false;
    _started = true;
  }
  _callbacks.post([this, partner_id] { _create_viewer_window(partner_id); });
}

void ViewerSession::set_input2(bool on) {
  bool window_exists = false;
  {
    std::lock_guard lock(_lock);
    _input2 = on;
    window_exists = _viewer_window_exists;
  }
  if (window_exists) {
    _callbacks.post([this, on] {
      if (_viewer_window) _viewer_window->set_input2(on);
    });
  }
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
  _callbacks.post([this, frame = std::move(frame)] { _show_frame(frame); });
}

void ViewerSession::receive_update(std::span<const std::uint8_t> bytes) {
  auto update = decode_region_update(bytes);
  {
    std::lock_guard lock(_lock);
    if (!_viewer_window_exists) {
      log_warning("Region update dropped: no viewer window yet");
      // The held frame is older than the host's picture now: the window asks for a full one.
      if (_started) _update_missed = true;
      return;
    }
  }
  _callbacks.post([this, update = std::move(update)] { _apply_update(update); });
}

void ViewerSession::stop() {
  _callbacks.post([this] { _destroy_viewer_window(); });
  std::lock_guard lock(_lock);
  _started = false;
  _held_frame.reset();
  _update_missed = false;
}

void ViewerSession::_create_viewer_window(const std::string& partner_id) {
  if (_viewer_window) _replaced_viewer_windows.push_back(std::move(_viewer_window));
  _viewer_window = std::make_unique<ViewerWindow>(_tk, _callbacks.send_input, _callbacks.request_disconnect);
  _viewer_window->set_partner_id(partner_id);
  _order = UpdateOrder();
  _current_monitor = 1;  // a host session starts on its first monitor
  std::vector<MonitorRecord> monitors;
  std::optional<FrameMessage> held_frame;
  bool update_missed = false;
  bool input2 = false;
  {
    std::lock_guard lock(_lock);
    _viewer_window_exists = true;
    input2 = _input2;
    monitors = _cached_monitors;
    held_frame = std::move(_held_frame);
    _held_frame.reset();
    update_missed = std::exchange(_update_missed, false);
  }
  _viewer_window->set_input2(input2);
  _apply_monitor_info(monitors);
  if (held_frame) _show_frame(*held_frame);
  if (update_missed) _lose_track();
}

void ViewerSession::_show_frame(const FrameMessage& frame) {
  if (!_viewer_window) return;
  if (_viewer_window->update_frame(frame)) {
    _order.full_frame();
  } else {
    // Updates made on top of that frame would paint over the wrong picture; the first one that
    // comes asks for a full frame (a base host, which sends none, is never asked).
    _order = UpdateOrder();
  }
}

void ViewerSession::_apply_update(const std::optional<RegionUpdate>& update) {
  if (!_viewer_window) return;
  if (!update) {
    log_warning("Region update dropped: malformed");
    _lose_track();
    return;
  }
  switch (_order.check(update->sequence)) {
    case UpdateOrder::Verdict::apply:
      if (!_viewer_window->apply_update(*update)) {
        _lose_track();
        return;
      }
      _order.applied(update->sequence);
      _callbacks.send_frame_ack(boost::json::object{{"seq", update->sequence}});
      return;
    case UpdateOrder::Verdict::no_picture:
      log_warning("Region update %u dropped: no picture to apply it to", update->sequence);
      break;
    case UpdateOrder::Verdict::out_of_sequence:
      log_warning("Region update %u dropped: out of sequence after %u", update->sequence, _order.last_applied());
      break;
    case UpdateOrder::Verdict::waiting_for_full_frame:
      log_warning("Region update %u dropped: waiting for a full frame", update->sequence);
      break;
  }
  _lose_track();
}

void ViewerSession::_lose_track() {
  if (!_order.lose()) return;
  _callbacks.send_frame_ack(boost::json::object{{"seq", _order.last_applied()}, {"full_frame", true}});
}

void ViewerSession::_apply_monitor_info(const std::vector<MonitorRecord>& monitors) {
  if (!_viewer_window || monitors.empty()) return;
  // The host falls back to its first monitor when the current one is gone from its list.
  const auto current = std::find_if(monitors.begin(), monitors.end(),
                                    [this](const MonitorRecord& m) { return m.index == _current_monitor; });
  const MonitorRecord& shown = current != monitors.end() ? *current : monitors.front();
  _current_monitor = shown.index;
  _viewer_window->set_host_monitor_size(shown.width, shown.height);
  _viewer_window->show_monitor_selector(monitors, _current_monitor, [this](int index) { _on_monitor_selected(index); });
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
    _current_monitor = index;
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
