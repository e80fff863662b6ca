// The viewer's side of the sessions this client asks for: the session's viewer window (a new
// session's window replaces the earlier one), the pictures for it, the note over the picture while
// the link or the partner is away, and the host's monitor list, which outlives each session (a
// second session's window starts from it). Pictures wait for the GUI thread in one place that holds
// at most the newest undrawn frame and the region updates after it: a newer frame drops what it
// supersedes before it is queued, so the viewer's memory and lag stay bounded whatever the host
// sends. One object for the App's life, built on the GUI thread. The network-thread and the
// GUI-thread operations are listed apart; the lock guards what both threads touch and is never held
// across a Tk call. The callbacks run on the GUI thread and must stay callable as long as the
// object; the Tk object must outlive it.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/gui/jpeg_decoder.hpp"
#include "client/gui/viewer_window.hpp"
#include "session/picture_notice.hpp"
#include "session/update_order.hpp"
#include "shared/models.hpp"
#include "shared/monitor.hpp"
#include "shared/region_update.hpp"

namespace zuva {

struct ViewerCallbacks {
  // Runs a callback on the GUI thread later, callbacks in the order posted. Called on the network thread.
  std::function<void(std::function<void()>)> post;
  InputCallback send_input;
  // The user chose a monitor of the host: select_monitor goes to the host.
  std::function<void(int)> send_monitor_choice;
  // The user closed the viewer window.
  std::function<void()> request_disconnect;
  // A frame_ack payload for the host: {"seq"} after drawing an update, with "full_frame" after losing one.
  std::function<void(boost::json::object)> send_frame_ack;
};

// Region updates waiting for the GUI thread beyond this come from a host that ignores the
// acknowledgement window: they are dropped and a full frame is asked for.
inline constexpr std::size_t MAX_WAITING_UPDATES = 16;
// A monitor list longer than this is not a desktop's: it is ignored.
inline constexpr std::size_t MAX_HOST_MONITORS = 64;
// Before any monitor list a frame may be this wide and high at most.
inline constexpr int UNANNOUNCED_FRAME_SIDE = 4096;

// The largest frame that a host with these monitors sends: the largest monitor's width and height
// with a quarter more, for a screen that changes size; UNANNOUNCED_FRAME_SIDE square without monitors.
PixelSize frame_limit(const std::vector<MonitorRecord>& monitors);

class ViewerSession {
 public:
  ViewerSession(Tk& tk, ViewerCallbacks callbacks);
  ~ViewerSession();
  ViewerSession(const ViewerSession&) = delete;
  ViewerSession& operator=(const ViewerSession&) = delete;

  // Network thread.
  // A session with `partner_id` started: posts the creation of a new viewer window named after the
  // partner, which replaces the earlier one (destroyed, its input and close unbound); until it
  // exists the newest frame is held for it.
  void start(const std::string& partner_id);
  // Replaces the cached list and applies a copy of it to the window if one exists now; otherwise
  // the window's creation applies it.
  void receive_monitors(std::vector<MonitorRecord> monitors);
  // A frame of the started session, queued for the window in place of an undrawn earlier one and
  // the updates after it. One whose JPEG is larger than frame_limit of the host's monitors is
  // dropped with a log line, its header read before anything is allocated.
  void receive_frame(FrameMessage frame);
  // A tag-2 message: decoded here, applied on the GUI thread in sequence on top of the picture, then
  // acknowledged. One that is malformed, out of order or does not fit the picture is dropped with a
  // log line, and a full frame is asked for; so is one that comes before the window exists.
  void receive_update(std::span<const std::uint8_t> bytes);
  // Pointer presses and releases and the further key names toward a host that announced input2;
  // applies to the session's window now or when it opens.
  void set_input2(bool on);
  // The session's code for the users to compare, or nothing when it is not end-to-end encrypted;
  // shown in the session's window now or when it opens.
  void set_verification(std::optional<std::string> code);
  // The round trip of the client's link to the relay server, shown in the toolbar of the session's
  // window; dropped while there is none.
  void receive_round_trip(std::chrono::steady_clock::duration round_trip);
  // The partner's link is lost and the relay keeps the session this long: a note over the picture
  // counts it down until partner_back, a stop or another note.
  void partner_away(std::chrono::seconds grace);
  void partner_back();
  // This client's own link is lost, and back.
  void link_lost();
  void link_back();
  // The session ended: posts the destruction of the session's window and forgets what it held.
  void stop();

 private:
  // Network thread: runs `store` under the lock, then posts `apply` to the window if it exists now.
  void _apply_setting(const std::function<void()>& store, std::function<void(ViewerWindow&)> apply);
  // GUI thread.
  void _create_viewer_window(const std::string& partner_id);
  void _apply_monitor_info(const std::vector<MonitorRecord>& monitors);
  void _on_monitor_selected(int index);
  void _destroy_viewer_window();
  // Draws what waits: the frame, then the updates after it.
  void _draw_waiting();
  void _show_frame(const FrameMessage& frame);
  void _apply_update(const std::optional<RegionUpdate>& update);
  // Drops what follows until a full frame, asking the host for one the first time.
  void _lose_track();

  Tk& _tk;
  const ViewerCallbacks _callbacks;

  // Guarded by _lock.
  std::mutex _lock;
  bool _viewer_window_exists = false;  // the started session's window
  std::vector<MonitorRecord> _cached_monitors;
  bool _started = false;
  std::optional<FrameMessage> _waiting_frame;
  std::deque<std::optional<RegionUpdate>> _waiting_updates;  // after _waiting_frame
  std::optional<std::uint32_t> _superseded_update;  // the last update a waiting frame replaced
  bool _updates_overflowed = false;
  bool _draw_posted = false;
  bool _update_missed = false;  // an update came for the window about to open
  bool _input2 = false;
  std::optional<std::string> _code;

  // Network thread only: reads the headers of frames before they are queued.
  JpegDecoder _header_reader;

  // GUI thread only.
  std::unique_ptr<ViewerWindow> _viewer_window;
  UpdateOrder _order;
  int _current_monitor = 1;  // the session's, as the toolbar shows it pressed
  PictureNotice _notice{_tk, [this] { return _viewer_window.get(); }};
};

}  // namespace zuva
