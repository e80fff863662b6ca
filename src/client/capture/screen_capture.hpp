// The host's screen: monitor list, the selected monitor, change detection, JPEG frames and the grabs
// that region updates are made from.
// Network thread only; made at the start of a host session and closed when it stops.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "client/capture/frame_encoding.hpp"
#include "client/capture/region_encoder.hpp"
#include "shared/monitor.hpp"
#include "shared/models.hpp"
#include "shared/screen_rect.hpp"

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
  // Clears the digest, so that the next capture returns a frame (and the next grab_damage is whole).
  void reset_digest();
  // For region updates: a grab of the selected monitor with the rectangles drawn on since the last
  // call, or nothing when nothing was. After construction, reset_digest, a monitor switch or a
  // change of the monitors the grab is marked `full` and counts as drawn on all over. The pixels
  // stay valid until the next capture call. Throws std::runtime_error when the grab fails.
  std::optional<DamagedGrab> grab_damage();
  // For region updates on a still screen: calls `changed` once on the executor when the platform
  // reports drawing or a change of the screen since the last grab_damage (soon, when it already
  // has). A call replaces the one before; none comes after close() or destruction. False, and no
  // call, where the platform cannot tell: then grab_damage must be called again after a while.
  bool notify_change(const boost::asio::any_io_executor& executor, std::function<void()> changed);
  // The new monitor list when a capture since the last call found the desktop's monitors changed;
  // a selected monitor that went away has given way to monitor 1 by then.
  std::optional<std::vector<MonitorRecord>> take_monitor_change();
  // Keeps `area` (root coordinates) out of every picture from now on, or (nothing) no longer: it
  // shows what the last grab held there, black where none did (see capture_mask.hpp).
  void mask_area(std::optional<ScreenRect> area);
  // Releases the display connection; the object is not used afterwards.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace zuva
