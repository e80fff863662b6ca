// The viewer's side of the sessions this client asks for: the viewer window, a frame held for a
// window about to open, and the host's monitor list, which outlives each session (a second session's
// window starts from it). One object for the App's life. The network-thread and the GUI-thread
// operations are listed apart; the lock guards what both threads touch and is never held across a
// Tk call. The callbacks run on the GUI thread and must stay callable as long as the object; the Tk
// object must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "client/gui/viewer_window.hpp"
#include "shared/models.hpp"
#include "shared/monitor.hpp"

namespace zuva {

struct ViewerCallbacks {
  // Runs a callback on the GUI thread later, callbacks in the order posted. Called on the network thread.
  std::function<void(std::function<void()>)> post;
  InputCallback send_input;
  // The user chose a monitor of the host: select_monitor goes to the host.
  std::function<void(int)> send_monitor_choice;
  // The user closed the viewer window.
  std::function<void()> request_disconnect;
};

class ViewerSession {
 public:
  ViewerSession(Tk& tk, ViewerCallbacks callbacks);
  ~ViewerSession();
  ViewerSession(const ViewerSession&) = delete;
  ViewerSession& operator=(const ViewerSession&) = delete;

  // Network thread.
  // A session started: posts the creation of a new viewer window, which becomes the session's
  // window (an earlier one stays open, no longer referenced); until it exists the newest frame is held for it.
  void start();
  // Replaces the cached list and applies a copy of it to the window if one exists now; otherwise
  // the window's creation applies it.
  void receive_monitors(std::vector<MonitorRecord> monitors);
  // Posts the frame to the window while one exists; holds it for the window of a started session.
  void receive_frame(FrameMessage frame);
  // The session ended: posts the destruction of the session's window and forgets a held frame.
  void stop();

 private:
  // GUI thread.
  void _create_viewer_window();
  void _apply_monitor_info(const std::vector<MonitorRecord>& monitors);
  void _on_monitor_selected(int index);
  void _destroy_viewer_window();

  Tk& _tk;
  const ViewerCallbacks _callbacks;

  // Guarded by _lock.
  std::mutex _lock;
  bool _viewer_window_exists = false;
  std::vector<MonitorRecord> _cached_monitors;
  bool _started = false;
  std::optional<FrameMessage> _held_frame;

  // GUI thread only.
  std::unique_ptr<ViewerWindow> _viewer_window;
  std::vector<std::unique_ptr<ViewerWindow>> _replaced_viewer_windows;
};

}  // namespace zuva
