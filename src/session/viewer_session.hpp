// The viewer's side of the sessions this client asks for: the viewer window, a frame held for a
// window about to open, region updates applied in order and acknowledged, and the host's monitor
// list, which outlives each session (a second session's
// window starts from it). One object for the App's life. The network-thread and the GUI-thread
// operations are listed apart; the lock guards what both threads touch and is never held across a
// Tk call. The callbacks run on the GUI thread and must stay callable as long as the object; the Tk
// object must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/gui/viewer_window.hpp"
#include "shared/models.hpp"
#include "session/update_order.hpp"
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

class ViewerSession {
 public:
  ViewerSession(Tk& tk, ViewerCallbacks callbacks);
  ~ViewerSession();
  ViewerSession(const ViewerSession&) = delete;
  ViewerSession& operator=(const ViewerSession&) = delete;

  // Network thread.
  // A session with `partner_id` started: posts the creation of a new viewer window named after the
  // partner, which becomes the session's window (an earlier one stays open, no longer referenced);
  // until it exists the newest frame is held for it.
  void start(const std::string& partner_id);
  // Replaces the cached list and applies a copy of it to the window if one exists now; otherwise
  // the window's creation applies it.
  void receive_monitors(std::vector<MonitorRecord> monitors);
  // Posts the frame to the window while one exists; holds it for the window of a started session.
  void receive_frame(FrameMessage frame);
  // A tag-2 message: decoded here, applied on the GUI thread in sequence on top of the picture, then
  // acknowledged. One that is malformed, out of order or does not fit the picture is dropped with a
  // log line, and a full frame is asked for; so is one that comes before the window exists.
  void receive_update(std::span<const std::uint8_t> bytes);
  // Pointer presses and releases and the further key names toward a host that announced input2;
  // applies to the session's window now or when it opens.
  void set_input2(bool on);
  // The session ended: posts the destruction of the session's window and forgets a held frame.
  void stop();

 private:
  // GUI thread.
  void _create_viewer_window(const std::string& partner_id);
  void _apply_monitor_info(const std::vector<MonitorRecord>& monitors);
  void _on_monitor_selected(int index);
  void _destroy_viewer_window();
  void _show_frame(const FrameMessage& frame);
  void _apply_update(const std::optional<RegionUpdate>& update);
  // Drops what follows until a full frame, asking the host for one the first time.
  void _lose_track();

  Tk& _tk;
  const ViewerCallbacks _callbacks;

  // Guarded by _lock.
  std::mutex _lock;
  bool _viewer_window_exists = false;
  std::vector<MonitorRecord> _cached_monitors;
  bool _started = false;
  std::optional<FrameMessage> _held_frame;
  bool _update_missed = false;  // an update came for the window about to open
  bool _input2 = false;

  // GUI thread only.
  std::unique_ptr<ViewerWindow> _viewer_window;
  std::vector<std::unique_ptr<ViewerWindow>> _replaced_viewer_windows;
  UpdateOrder _order;
  int _current_monitor = 1;  // the session's, as the toolbar shows it pressed
};

}  // namespace zuva
