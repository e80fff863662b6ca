// Per-monitor DPI awareness for the calling thread while a PhysicalPixels lives, so that the desktop
// services see physical pixels whatever awareness the process chose. Windows only; one thread.
#pragma once

#include <windows.h>

namespace zuva {

class PhysicalPixels {
 public:
  PhysicalPixels() : _previous(SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {}
  ~PhysicalPixels() {
    if (_previous) SetThreadDpiAwarenessContext(_previous);
  }
  PhysicalPixels(const PhysicalPixels&) = delete;
  PhysicalPixels& operator=(const PhysicalPixels&) = delete;

 private:
  DPI_AWARENESS_CONTEXT _previous;
};

}  // namespace zuva
