// Running a Tk interpreter's event loop in-process from a test, with a deadline. GUI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <tcl.h>

#include "support/waiting.hpp"

namespace zuva::test {

// Runs the event loop until `done` holds or the deadline passes; false on timeout.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return eventually(done, timeout, [] {
    if (!Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
}

// Runs the event loop for a fixed time, to show that something does NOT happen meanwhile.
inline void pump_for(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  pump_until([&] { return std::chrono::steady_clock::now() >= end; }, duration + std::chrono::seconds(1));
}

}  // namespace zuva::test
