// The host's side of one session: the screen capture, the input handler and the capture loop that
// streams changed screen images. Network thread only: built when a host session starts, destroyed
// when it stops, and the destructor stops the loop and releases the display connections. The
// senders are called on the network thread and must stay callable as long as the session lives.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "client/network/task.hpp"
#include "shared/models.hpp"

namespace zuva {

class InputHandler;
class ScreenCapture;

// How the session reaches the relay; all three look at the connection that is current when called.
struct HostSenders {
  // Queued for sending; a failure is not reported back.
  std::function<void(ControlMessage)> send_control;
  // Awaited by the capture loop; fails like Connection::send_frame on a closed transport.
  std::function<boost::asio::awaitable<void>(FrameMessage)> send_frame;
  // The capture loop runs while this holds.
  std::function<bool()> has_connection;
};

struct HostTimings {  // defaults are the product values; tests may shrink them
  std::chrono::milliseconds frame_sent_wait{33};
  std::chrono::milliseconds unchanged_screen_wait{100};
};

class HostSession {
 public:
  // Opens the capture (monitor 1) and the input handler, gives the input handler the monitor's
  // offset and sends monitor_list. Throws std::runtime_error when the desktop cannot be opened.
  HostSession(boost::asio::any_io_executor executor, HostSenders senders, HostTimings timings = {});
  // Cancels the capture loop and closes the capture.
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Replaces a running capture loop with a fresh one.
  void start_capture_loop();
  // After a resume: the next capture is sent even on an unchanged screen, by a fresh loop.
  void resume();
  // Moves the captured area and the input offset; an index out of range leaves both where they are.
  void select_monitor(int index);
  // Carries out one input event record (throws std::runtime_error for a bad one).
  void handle_input(const boost::json::value& event);

 private:
  boost::asio::awaitable<void> _capture_loop();
  boost::asio::awaitable<void> _stream();

  boost::asio::any_io_executor _executor;
  HostSenders _senders;
  HostTimings _timings;
  std::unique_ptr<ScreenCapture> _screen_capture;
  std::unique_ptr<InputHandler> _input_handler;
  Task _capture_task;
};

}  // namespace zuva
