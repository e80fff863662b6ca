#include "session/host_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/system/system_error.hpp>

#include "client/capture/region_encoder.hpp"
#include "client/capture/screen_capture.hpp"
#include "client/input/input_handler.hpp"
#include "shared/monitor.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The payload's `seq` when it is an unsigned 32-bit integer.
std::optional<std::uint32_t> ack_sequence(const boost::json::value& payload) {
  const auto* object = payload.if_object();
  const auto* seq = object ? object->if_contains("seq") : nullptr;
  if (seq && seq->is_uint64() && seq->get_uint64() <= UINT32_MAX) return static_cast<std::uint32_t>(seq->get_uint64());
  if (seq && seq->is_int64() && seq->get_int64() >= 0 && seq->get_int64() <= UINT32_MAX) {
    return static_cast<std::uint32_t>(seq->get_int64());
  }
  return std::nullopt;
}

bool asks_full_frame(const boost::json::value& payload) {
  const auto* full = payload.as_object().if_contains("full_frame");
  return full && full->is_bool() && full->get_bool();
}

}  // namespace

HostSession::HostSession(asio::any_io_executor executor, HostSenders senders, HostTimings timings)
    : _executor(std::move(executor)),
      _senders(std::move(senders)),
      _timings(timings),
      _screen_capture(std::make_unique<ScreenCapture>()),
      _input_handler(std::make_unique<InputHandler>()),
      _wake(_executor) {
  const auto [left, top] = _screen_capture->monitor_offset();
  _input_handler->set_monitor_offset(left, top);
  const auto monitors = monitor_list_json(_screen_capture->get_monitors());
  _senders.send_control({MessageType::MONITOR_LIST, boost::json::object{{"monitors", monitors}}});
}

HostSession::~HostSession() {
  _capture_task.cancel();
  _screen_capture->close();
}

void HostSession::set_regions(bool on) {
  if (on == static_cast<bool>(_regions)) return;
  // The running loop may hold the encoder: it goes first, and a fresh one streams in the new mode.
  const bool streaming = !_paused && !_capture_task.done();
  _capture_task.cancel();
  _regions = on ? std::make_unique<RegionEncoder>(RegionSettings{.refresh_after = _timings.refresh_after}) : nullptr;
  if (streaming) start_capture_loop();
}

void HostSession::start_capture_loop() {
  _capture_task.cancel();
  // Whatever was in flight went to a connection or a loop that is gone: start from a full frame.
  _acked = _sequence;
  _full_frame_asked = static_cast<bool>(_regions);
  _capture_task = Task::spawn(_executor, _capture_loop());
}

void HostSession::resume() {
  _paused = false;
  // A release the viewer sent during the loss never arrived: nothing may stay pressed.
  _input_handler->release_all();
  // Changes made during the loss went into the dead connection: send the screen once anew.
  _screen_capture->reset_digest();
  start_capture_loop();
}

void HostSession::pause() {
  _paused = true;
  _capture_task.cancel();
  _input_handler->release_all();
}

void HostSession::select_monitor(int index) {
  _screen_capture->set_monitor(index);
  const auto [left, top] = _screen_capture->monitor_offset();
  _input_handler->set_monitor_offset(left, top);
  log_info("Monitor switched to %d (offset %d,%d)", index, left, top);
}

void HostSession::mask_area(std::optional<ScreenRect> area) { _screen_capture->mask_area(area); }

void HostSession::handle_input(const boost::json::value& event) {
  // Sent before the viewer went away; it arrives to a desktop nobody is watching.
  if (!_paused) _input_handler->handle(event);
}

void HostSession::handle_frame_ack(const boost::json::value& payload) {
  const auto seq = ack_sequence(payload);
  if (!seq) {
    log_warning("frame_ack without a valid seq ignored");
    return;
  }
  if (asks_full_frame(payload)) {
    log_info("Viewer asked for a full frame after update %u", *seq);
    _full_frame_asked = true;
    _acked = _sequence;  // the viewer drops what is still on its way
  } else if (_sequence - *seq < _in_flight()) {
    _acked = *seq;  // acknowledges every update up to it
  }
  _wake.cancel();
}

void HostSession::_announce_monitor_change() {
  auto monitors = _screen_capture->take_monitor_change();
  if (!monitors) return;
  const auto [left, top] = _screen_capture->monitor_offset();
  _input_handler->set_monitor_offset(left, top);
  log_info("Monitors changed: %zu now, capturing at offset %d,%d", monitors->size(), left, top);
  _senders.send_control({MessageType::MONITOR_LIST, boost::json::object{{"monitors", monitor_list_json(*monitors)}}});
}

// The loop's boundary: a failed capture, encoding or send ends streaming with one log line; a
// cancelled loop ends without a word and touches nothing of a session that may be gone by then.
asio::awaitable<void> HostSession::_capture_loop() {
  try {
    if (_regions) {
      co_await _stream_regions();
    } else {
      co_await _stream();
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) log_error("Capture loop error: %s", e.what());
  } catch (const std::exception& e) {
    log_error("Capture loop error: %s", e.what());
  }
}

asio::awaitable<void> HostSession::_stream() {
  asio::steady_timer wait(_executor);
  for (;;) {
    // A replaced loop may wake once more after its cancellation; it must not capture again.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none || !_senders.has_connection()) co_return;
    auto frame = _screen_capture->capture();
    _announce_monitor_change();
    if (frame) {
      co_await _senders.send_frame(std::move(*frame));
      wait.expires_after(_timings.frame_sent_wait);
    } else {
      wait.expires_after(_timings.unchanged_screen_wait);
    }
    const auto [ec] = co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;  // cancelled
  }
}

// No fixed wait: an update goes out as soon as there is something to send and room in the window;
// what changes while the window is full is merged into the next update.
asio::awaitable<void> HostSession::_stream_regions() {
  for (;;) {
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none || !_senders.has_connection()) co_return;
    if (_in_flight() >= UPDATE_WINDOW) {
      // An acknowledgement cuts the wait short.
      _wake.expires_at(Clock::time_point::max());
      co_await _wake.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    const auto now = Clock::now();
    if (_full_frame_asked) {
      _full_frame_asked = false;
      _screen_capture->reset_digest();
    }
    auto grab = _screen_capture->grab_damage();
    _announce_monitor_change();
    RegionStep step = _regions->next(grab ? &*grab : nullptr, now);
    if (auto* frame = std::get_if<FrameMessage>(&step)) {
      co_await _senders.send_frame(std::move(*frame));
    } else if (auto* update = std::get_if<RegionUpdate>(&step)) {
      update->sequence = ++_sequence;
      co_await _senders.send_update(std::move(*update));
    } else {
      // Drawing reported by the platform cuts the wait short.
      const bool notified = _screen_capture->notify_change(_executor, [this] { _wake.cancel(); });
      auto wake = now + (notified ? _timings.still_look : _timings.regions_poll);
      if (const auto refresh = _regions->next_refresh()) wake = std::min(wake, *refresh);
      _wake.expires_at(wake);
      co_await _wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
}

}  // namespace zuva
