// The host's side of one session: the screen capture, the input handler and the capture loop that
// streams changed screen images, as full frames or (with regions on) as region updates under the
// viewer's acknowledgements. Network thread only: built when a host session starts, destroyed
// when it stops, and the destructor stops the loop and releases the display connections. The
// senders are called on the network thread and must stay callable as long as the session lives.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <boost/asio/steady_timer.hpp>

#include "client/network/task.hpp"
#include "shared/models.hpp"
#include "shared/region_update.hpp"
#include "shared/screen_rect.hpp"

namespace zuva {

class InputHandler;
class RegionEncoder;
class ScreenCapture;

// How the session reaches the relay; all of them look at the connection that is current when called.
struct HostSenders {
  // Queued for sending; a failure is not reported back.
  std::function<void(ControlMessage)> send_control;
  // Awaited by the capture loop; fails like Connection::send_frame on a closed transport.
  std::function<boost::asio::awaitable<void>(FrameMessage)> send_frame;
  // Like send_frame, for a region update; only used with regions on.
  std::function<boost::asio::awaitable<void>(RegionUpdate)> send_update;
  // The capture loop runs while this holds.
  std::function<bool()> has_connection;
};

struct HostTimings {  // defaults are the product values; tests may shrink them
  std::chrono::milliseconds frame_sent_wait{33};
  std::chrono::milliseconds unchanged_screen_wait{100};
  // With regions on: how often a still screen is looked at where the platform does not report
  // drawing, and where it does (for what it does not report, such as monitors set by a client),
  // and how long a region must stay still before its quality refresh. A full window waits for its
  // acknowledgement however long that takes: on a slow link it is late, not lost (a viewer that
  // lost an update asks for a full frame).
  std::chrono::milliseconds regions_poll{8};
  std::chrono::milliseconds still_look{500};
  std::chrono::milliseconds refresh_after{300};
};

// Updates sent and not yet acknowledged, at most.
inline constexpr std::uint32_t UPDATE_WINDOW = 2;

class HostSession {
 public:
  // Opens the capture (monitor 1) and the input handler, gives the input handler the monitor's
  // offset and sends monitor_list. Throws std::runtime_error when the desktop cannot be opened.
  HostSession(boost::asio::any_io_executor executor, HostSenders senders, HostTimings timings = {});
  // Cancels the capture loop and closes the capture.
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Region updates toward a viewer that announced them (off: full frames only, the base protocol).
  // A running capture loop is replaced by one in the new mode, which starts with a full frame.
  void set_regions(bool on);
  // Replaces a running capture loop with a fresh one.
  void start_capture_loop();
  // After a resume, or when the away viewer is back: releases every held key and button, and the
  // next capture is sent even on an unchanged screen, by a fresh loop.
  void resume();
  // The viewer is away: the capture loop stops, held keys and buttons are released and input is
  // ignored until resume().
  void pause();
  // Moves the captured area and the input offset; an index out of range leaves both where they are.
  void select_monitor(int index);
  // Keeps `area` of the desktop (root coordinates: the host's own bar) out of the picture from
  // now on, or (nothing) no longer.
  void mask_area(std::optional<ScreenRect> area);
  // Carries out one input event record (throws std::runtime_error for a bad one); ignored while paused.
  void handle_input(const boost::json::value& event);
  // The viewer drew the updates up to `seq`, or asks for a full frame; a malformed one is logged
  // and ignored.
  void handle_frame_ack(const boost::json::value& payload);

 private:
  boost::asio::awaitable<void> _capture_loop();
  boost::asio::awaitable<void> _stream();
  boost::asio::awaitable<void> _stream_regions();
  // Sends the monitor list anew and moves the input offset when the desktop's monitors changed.
  void _announce_monitor_change();
  std::uint32_t _in_flight() const { return _sequence - _acked; }

  boost::asio::any_io_executor _executor;
  HostSenders _senders;
  HostTimings _timings;
  std::unique_ptr<ScreenCapture> _screen_capture;
  std::unique_ptr<InputHandler> _input_handler;
  Task _capture_task;
  bool _paused = false;

  // Regions mode: the encoder exists while it is on.
  std::unique_ptr<RegionEncoder> _regions;
  std::uint32_t _sequence = 0;  // of the last update sent
  std::uint32_t _acked = 0;     // the last update the viewer drew
  bool _full_frame_asked = false;
  boost::asio::steady_timer _wake;  // the loop's wait; an acknowledgement cuts it short
};

}  // namespace zuva
