// How many clicks a click record stands for on the host. A viewer that sends "mouse_click" for the
// first press of a double click and "mouse_double_click" for the second means two clicks in all,
// so a double click that follows a click at the same point in time counts once. Owned by one input
// handler; one thread at a time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "client/input/input_event.hpp"

namespace zuva {

class DoubleClickRule {
 public:
  using Clock = std::chrono::steady_clock;
  // `interval`: the host's double-click time.
  explicit DoubleClickRule(std::chrono::milliseconds interval) : _interval(interval) {}

  // For "mouse_click" and "mouse_double_click": the number of clicks to carry out.
  int clicks(const InputEvent& event, Clock::time_point now);

 private:
  struct Click {
    int x, y;
    std::string button;
    Clock::time_point at;
  };
  std::chrono::milliseconds _interval;
  std::optional<Click> _last_click;  // the latest single click, until a double click uses it
};

}  // namespace zuva
