// Carries out the viewer's input event records on the host's desktop.
// Network thread only; made at the start of a host session and dropped when it stops.
#pragma once

#include <memory>

#include <boost/json/value.hpp>

namespace zuva {

class InputHandler {
 public:
  // Opens its own display connection (throws std::runtime_error when that fails); offsets 0, 0.
  InputHandler();
  // Gives back any keycode it remapped for characters the keyboard lacks.
  ~InputHandler();
  InputHandler(const InputHandler&) = delete;
  InputHandler& operator=(const InputHandler&) = delete;

  // The left and top of the monitor being captured.
  void set_monitor_offset(int x, int y);
  // Carries out one record at once. Throws std::runtime_error for a bad record (nothing is injected)
  // or when the X server refuses the events. An unknown key name injects nothing and is logged.
  void handle(const boost::json::value& event);

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace zuva
