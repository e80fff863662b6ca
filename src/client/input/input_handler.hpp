// Carries out the viewer's input event records on the host's desktop, and keeps track of what it
// holds down so that nothing stays pressed. Network thread, except release_all(), which any thread
// may call (the process's exit path does, through release_all_input_handlers()). Made at the start
// of a host session and dropped when it stops.
#pragma once

#include <memory>

#include <boost/json/value.hpp>

#include "client/input/live_input_handlers.hpp"  // release_all_input_handlers() for the exit path

namespace zuva {

class InputHandler {
 public:
  // Opens its own display connection (throws std::runtime_error when that fails); offsets 0, 0.
  // Joins the live handlers that the process's exit path releases.
  InputHandler();
  // Releases every key and button it holds and gives back any keycode it remapped for characters
  // the keyboard lacks.
  ~InputHandler();
  InputHandler(const InputHandler&) = delete;
  InputHandler& operator=(const InputHandler&) = delete;

  // The left and top of the monitor being captured.
  void set_monitor_offset(int x, int y);
  // Carries out one record at once. Throws std::runtime_error for a bad record (nothing is injected)
  // or when the X server refuses the events. An unknown key name injects nothing and is logged.
  // Accepts the input2 actions and key names whoever sends them.
  void handle(const boost::json::value& event);
  // Releases every key and button pressed through handle() and not released yet (at a resume, the
  // viewer's releases may have been lost with the old connection).
  void release_all();

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace zuva
