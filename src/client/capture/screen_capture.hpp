// The host's screen: monitor list, the selected monitor, change detection and JPEG frames.
// Network thread only; made at the start of a host session and closed when it stops.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "client/capture/frame_encoding.hpp"
#include "shared/monitor.hpp"
#include "shared/models.hpp"

namespace zuva {

class ScreenCapture {
 public:
  // Opens its own display connection (throws std::runtime_error when that fails); selects monitor 1.
  ScreenCapture();
  ~ScreenCapture();
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  // Every monitor but the reserved index 0 (the whole desktop), in platform order.
  std::vector<MonitorRecord> get_monitors() const;
  // Selects 1 <= index < platform list length and clears the digest; any other index is ignored.
  void set_monitor(int index);
  // (left, top) of the selected monitor.
  std::pair<int, int> monitor_offset() const;
  // A frame of the selected monitor, or nothing when its pixels equal those of the last frame.
  // Throws std::runtime_error when the grab or the encoding fails.
  std::optional<FrameMessage> capture();
  // Clears the digest, so that the next capture returns a frame.
  void reset_digest();
  // Releases the display connection; the object is not used afterwards.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace zuva
