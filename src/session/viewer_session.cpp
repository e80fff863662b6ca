#include "session/viewer_session.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "shared/log.hpp"

namespace zuva {
namespace {

constexpr const char* PARTNER_AWAY_TEXT = "Veza sa partnerom je prekinuta, čekam…";
constexpr const char* RECONNECTING_TEXT = "Ponovno povezivanje…";

}  // namespace

PixelSize frame_limit(const std::vector<MonitorRecord>& monitors) {
  if (monitors.empty()) return {UNANNOUNCED_FRAME_SIDE, UNANNOUNCED_FRAME_SIDE};
  PixelSize largest;
  for (const auto& monitor : monitors) {
    largest.width = std::max(largest.width, monitor.width);
    largest.height = std::max(largest.height, monitor.height);
  }
  return {largest.width + largest.width / 4, largest.height + largest.height / 4};
}

ViewerSession::ViewerSession(Tk& tk, ViewerCallbacks callbacks) : _tk(tk), _callbacks(std::move(callbacks)) {}

ViewerSession::~ViewerSession() = default;

void ViewerSession::start(const std::string& partner_id) {
  {
    std::lock_guard lock(_lock);
    // What waits for an earlier session's window is not this session's picture; the frames that
    // come from now on wait for the new window.
    _waiting_frame.reset();
    _waiting_updates.clear();
    _superseded_update.reset();
    _updates_overflowed = false;
    _update_missed = false;
    _viewer_window_exists = false;
    _started = true;
  }
  _callbacks.post([this, partner_id] {
    // A note of the earlier session's link or partner says nothing about this one.
    _notice.hide();
    _create_viewer_window(partner_id);
  });
}

void ViewerSession::set_input2(bool on) {
  _apply_setting([&] { _input2 = on; }, [on](ViewerWindow& window) { window.set_input2(on); });
}

void ViewerSession::set_verification(std::optional<std::string> code) {
  _apply_setting([&] { _code = code; }, [code](ViewerWindow& window) { window.show_verification(code); });
}

void ViewerSession::_apply_setting(const std::function<void()>& store, std::function<void(ViewerWindow&)> apply) {
  bool window_exists = false;
  {
    std::lock_guard lock(_lock);
    store();
    window_exists = _viewer_window_exists;
  }
  if (!window_exists) return;  // the window's creation applies what was stored
  _callbacks.post([this, apply = std::move(apply)] {
    if (_viewer_window) apply(*_viewer_window);
  });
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
  PixelSize limit;
  {
    std::lock_guard lock(_lock);
    if (!_started) return;
    limit = frame_limit(_cached_monitors);
  }
  try {
    const PixelSize size = _header_reader.read_size(frame.jpeg_data);
    if (size.width > limit.width || size.height > limit.height) {
      log_warning("Frame dropped: %dx%d is larger than the host's monitors allow (%dx%d)", size.width, size.height,
                  limit.width, limit.height);
      return;
    }
  } catch (const std::runtime_error& e) {
    log_warning("Frame dropped: %s", e.what());
    return;
  }
  bool post = false;
  {
    std::lock_guard lock(_lock);
    // A still host screen sends no second frame: one that comes before the window is kept for it.
    for (const auto& update : _waiting_updates) {
      if (update) _superseded_update = update->sequence;
    }
    _waiting_updates.clear();
    _waiting_frame = std::move(frame);
    post = _viewer_window_exists && !std::exchange(_draw_posted, true);
  }
  if (post) _callbacks.post([this] { _draw_waiting(); });
}

void ViewerSession::receive_update(std::span<const std::uint8_t> bytes) {
  auto update = decode_region_update(bytes);
  bool post = false;
  {
    std::lock_guard lock(_lock);
    if (!_viewer_window_exists) {
      log_warning("Region update dropped: no viewer window yet");
      // The held frame is older than the host's picture now: the window asks for a full one.
      if (_started) _update_missed = true;
      return;
    }
    if (_waiting_updates.size() >= MAX_WAITING_UPDATES) {
      _waiting_updates.clear();
      _updates_overflowed = true;
    } else {
      _waiting_updates.push_back(std::move(update));
    }
    post = !std::exchange(_draw_posted, true);
  }
  if (post) _callbacks.post([this] { _draw_waiting(); });
}

void ViewerSession::partner_away(std::chrono::seconds grace) {
  const auto deadline = PictureNotice::Clock::now() + grace;
  _callbacks.post([this, deadline] { _notice.count_down(PARTNER_AWAY_TEXT, deadline); });
}

void ViewerSession::receive_round_trip(std::chrono::steady_clock::duration round_trip) {
  _callbacks.post([this, round_trip] {
    if (_viewer_window) _viewer_window->show_round_trip(round_trip);
  });
}

void ViewerSession::partner_back() {
  _callbacks.post([this] { _notice.hide(); });
}

void ViewerSession::link_lost() {
  _callbacks.post([this] { _notice.show(RECONNECTING_TEXT); });
}

void ViewerSession::link_back() { partner_back(); }

void ViewerSession::stop() {
  _callbacks.post([this] {
    _notice.hide();
    _destroy_viewer_window();
  });
  std::lock_guard lock(_lock);
  _started = false;
  _waiting_frame.reset();
  _waiting_updates.clear();
  _superseded_update.reset();
  _updates_overflowed = false;
  _update_missed = false;
}

void ViewerSession::_create_viewer_window(const std::string& partner_id) {
  // The earlier session's window goes: no input, no close and no picture of it is left behind.
  _destroy_viewer_window();
  _viewer_window = std::make_unique<ViewerWindow>(_tk, _callbacks.send_input, _callbacks.request_disconnect);
  _viewer_window->set_partner_id(partner_id);
  _order = UpdateOrder();
  _current_monitor = 1;  // a host session starts on its first monitor
  std::vector<MonitorRecord> monitors;
  bool update_missed = false;
  bool input2 = false;
  std::optional<std::string> code;
  {
    std::lock_guard lock(_lock);
    _viewer_window_exists = true;
    input2 = _input2;
    code = _code;
    monitors = _cached_monitors;
    update_missed = std::exchange(_update_missed, false);
  }
  _viewer_window->set_input2(input2);
  _viewer_window->show_verification(code);
  _apply_monitor_info(monitors);
  _notice.apply();
  _draw_waiting();
  if (update_missed) _lose_track();
}

void ViewerSession::_draw_waiting() {
  std::optional<FrameMessage> frame;
  std::deque<std::optional<RegionUpdate>> updates;
  std::optional<std::uint32_t> superseded;
  bool overflowed = false;
  {
    std::lock_guard lock(_lock);
    _draw_posted = false;
    frame = std::exchange(_waiting_frame, std::nullopt);
    updates.swap(_waiting_updates);
    superseded = std::exchange(_superseded_update, std::nullopt);
    overflowed = std::exchange(_updates_overflowed, false);
  }
  if (frame) _show_frame(*frame);
  // The host counts the updates the frame replaced as in flight until they are acknowledged; the
  // picture holds all they would have drawn.
  if (superseded) _callbacks.send_frame_ack(boost::json::object{{"seq", *superseded}});
  if (overflowed) {
    log_warning("Region updates dropped: more than %zu waiting to be drawn", MAX_WAITING_UPDATES);
    _lose_track();
  }
  for (const auto& update : updates) _apply_update(update);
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
      // Drawn by now (apply_update redraws before it returns): the host may send the next one.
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
  if (!_viewer_window) return;
  _viewer_window->destroy();
  _viewer_window.reset();
  std::lock_guard lock(_lock);
  _viewer_window_exists = false;
}

}  // namespace zuva
