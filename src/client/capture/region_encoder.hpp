// The host's side of region updates without the platform: from a grab and what was drawn since
// the last one to a full frame or an update of changed and refreshed rectangles. Belongs to the
// thread that captures (the network thread during a host session).
#pragma once

#include <chrono>
#include <variant>
#include <vector>

#include "client/capture/encode_pool.hpp"
#include "client/capture/tile_tracker.hpp"
#include "shared/models.hpp"
#include "shared/region_update.hpp"

namespace zuva {

struct RegionSettings {
  int tile = 64;
  std::chrono::milliseconds refresh_after{300};  // still this long: sent once more, sharp
  int encode_workers = 3;
  long long parallel_pixels = 256 * 1024;  // from this many pixels on, workers help
};

// A grab of the selected monitor and the rectangles drawn on since the one before (its coordinates).
struct DamagedGrab {
  PixelBuffer pixels;
  std::vector<ScreenRect> damaged;
  bool full = false;  // new to the viewer as a whole (session start, resume, another monitor)
};

// What to send: nothing, a full frame or an update (its sequence number left 0 for the sender).
using RegionStep = std::variant<std::monostate, FrameMessage, RegionUpdate>;

class RegionEncoder {
 public:
  using Clock = TileTracker::Clock;

  explicit RegionEncoder(RegionSettings settings = {});

  // A full frame of the grab; the viewer's picture is that from here on.
  FrameMessage full_frame(const PixelBuffer& picture, Clock::time_point now);
  // The next step after a grab (or none, when nothing was drawn): an update of what changed and of
  // what is due a refresh; a full frame when the grab is marked full or the picture's size
  // changed; an update of the whole picture when three quarters of it or more changed, or the
  // update would need more rectangles than one may hold.
  RegionStep next(const DamagedGrab* grab, Clock::time_point now);
  // When a refresh falls due while nothing is drawn.
  std::optional<Clock::time_point> next_refresh() const { return _tracker.next_refresh(); }

 private:
  // The tracker's whole picture as a full frame.
  FrameMessage _encode_whole();

  TileTracker _tracker;
  EncodePool _pool;
  JpegEncoder _full_encoder;
};

}  // namespace zuva
