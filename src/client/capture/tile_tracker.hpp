// What the viewer's picture holds, tile by tile: a shadow copy of the pixels last sent, which tiles
// changed since, and which were sent lossy and are due a quality refresh once they stop changing.
// Belongs to the thread that captures (the network thread during a host session).
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "client/capture/frame_encoding.hpp"
#include "client/capture/monitor_choice.hpp"
#include "client/capture/tile_merge.hpp"

namespace zuva {

enum class RegionQuality { moving, refresh };

struct PlannedRegion {
  ScreenRect rect;
  RegionQuality quality = RegionQuality::moving;
  bool operator==(const PlannedRegion&) const = default;
};

class TileTracker {
 public:
  using Clock = std::chrono::steady_clock;

  // Tiles that stayed unchanged for refresh_after since they were sent lossy get a refresh.
  TileTracker(int tile, std::chrono::milliseconds refresh_after);

  // The viewer was sent the whole picture lossy at `now` (a full frame): the shadow takes it.
  void reset(const PixelBuffer& picture, Clock::time_point now);
  // The viewer was sent the shadow's picture lossy at `now`.
  void sent_whole(Clock::time_point now);
  // The shadow has a picture of this size and layout; otherwise only a full frame can follow.
  bool matches(const PixelBuffer& picture) const;
  // Compares the tiles under the damaged rectangles (picture coordinates, clipped here) with the
  // shadow; a tile that differs is copied into the shadow and counts as changed at `now`.
  void compare(const PixelBuffer& picture, const std::vector<ScreenRect>& damaged, Clock::time_point now);
  // What to send now: the changed tiles as moving regions, the tiles due a refresh as refresh
  // regions. Both count as sent from here on. Refresh regions never overlap moving ones.
  std::vector<PlannedRegion> take_regions(Clock::time_point now);
  // When the next refresh falls due; nothing when none is waiting.
  std::optional<Clock::time_point> next_refresh() const;
  // Pixels of the shadow, in the layout of the picture it was built from.
  PixelBuffer shadow(const ScreenRect& rect) const;
  ScreenRect whole() const { return {0, 0, _grid.width, _grid.height}; }
  // The whole picture cut into as few rectangles as regions may be (bands of whole tile rows).
  std::vector<ScreenRect> bands() const;

 private:
  enum class State { sharp, changed, sent_lossy };
  struct Tile {
    State state = State::sharp;
    Clock::time_point changed_at;
  };

  // How many tile rows one rectangle spans at most.
  static constexpr int MAX_TILE_ROWS = 4;

  TileGrid _grid;
  std::chrono::milliseconds _refresh_after;
  PixelLayout _layout = PixelLayout::bgrx;
  std::vector<std::uint8_t> _shadow;  // width * height * 4
  std::vector<Tile> _tiles;
};

}  // namespace zuva
