/*
 * Keeps a packed copy of the picture last sent and a state per tile that decides what to send
 * next. A full frame through reset fills both; compare then marks tiles that differ as changed,
 * take_regions turns those into moving regions and tiles that stayed quiet long enough into
 * refresh regions, and next_refresh tells when the next of these falls due. compare works on the
 * grid set by reset, so a picture must pass matches first.
 */
#include "client/capture/tile_tracker.hpp"

#include <algorithm>
#include <cstring>

namespace zuva {

TileTracker::TileTracker(int tile, std::chrono::milliseconds refresh_after)
    : _grid{tile, 0, 0}, _refresh_after(refresh_after) {}

void TileTracker::reset(const PixelBuffer& picture, Clock::time_point now) {
  _grid.width = picture.width;
  _grid.height = picture.height;
  _layout = picture.layout;
  const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * 4;
  _shadow.resize(row_bytes * picture.height);
  for (int y = 0; y < picture.height; ++y) {
    // The source pitch may exceed width * 4, so rows are copied one at a time into a shadow
    // without padding.
    std::memcpy(_shadow.data() + y * row_bytes, picture.data + static_cast<std::size_t>(y) * picture.pitch, row_bytes);
  }
  sent_whole(now);
}

void TileTracker::sent_whole(Clock::time_point now) {
  // Also drops pending changed marks, as the whole picture carried them, and restarts every tile's
  // wait for a refresh.
  _tiles.assign(static_cast<std::size_t>(_grid.columns()) * _grid.rows(), Tile{State::sent_lossy, now});
}

bool TileTracker::matches(const PixelBuffer& picture) const {
  return !_tiles.empty() && picture.width == _grid.width && picture.height == _grid.height &&
         picture.layout == _layout;
}

void TileTracker::compare(const PixelBuffer& picture, const std::vector<ScreenRect>& damaged, Clock::time_point now) {
  const int columns = _grid.columns(), rows = _grid.rows();
  std::vector<bool> candidate(_tiles.size(), false);
  for (const auto& area : damaged) {
    const ScreenRect r = intersect(area, {0, 0, _grid.width, _grid.height});
    if (r.width == 0 || r.height == 0) continue;
    // Right and bottom edges are exclusive: an area 64 wide at left 0 ends at pixel 63, so with
    // 64-pixel tiles it marks column 0 alone.
    const int last_column = std::min(columns - 1, (r.left + r.width - 1) / _grid.tile);
    const int last_row = std::min(rows - 1, (r.top + r.height - 1) / _grid.tile);
    for (int row = r.top / _grid.tile; row <= last_row; ++row) {
      for (int column = r.left / _grid.tile; column <= last_column; ++column) {
        candidate[static_cast<std::size_t>(row) * columns + column] = true;
      }
    }
  }
  const std::size_t shadow_pitch = static_cast<std::size_t>(_grid.width) * 4;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const std::size_t index = static_cast<std::size_t>(row) * columns + column;
      if (!candidate[index]) continue;
      const ScreenRect t = _grid.tile_rect(column, row);
      const std::size_t bytes = static_cast<std::size_t>(t.width) * 4;
      bool differs = false;
      for (int y = t.top; y < t.top + t.height; ++y) {
        const std::uint8_t* now_row = picture.data + static_cast<std::size_t>(y) * picture.pitch + t.left * 4;
        std::uint8_t* shadow_row = _shadow.data() + y * shadow_pitch + t.left * 4;
        if (differs || std::memcmp(now_row, shadow_row, bytes) != 0) {
          differs = true;
          std::memcpy(shadow_row, now_row, bytes);
        }
      }
      if (!differs) continue;
      // Rows above the first difference were equal, so the whole tile now matches the picture.
      _tiles[index] = {State::changed, now};
    }
  }
}

std::vector<PlannedRegion> TileTracker::take_regions(Clock::time_point now) {
  std::vector<bool> moving(_tiles.size(), false), refresh(_tiles.size(), false);
  for (std::size_t i = 0; i < _tiles.size(); ++i) {
    Tile& tile = _tiles[i];
    if (tile.state == State::changed) {
      moving[i] = true;
      // changed_at keeps the time of the change, so the wait for a refresh counts from there and
      // not from this call.
      tile.state = State::sent_lossy;
    } else if (tile.state == State::sent_lossy && now - tile.changed_at >= _refresh_after) {
      refresh[i] = true;
      tile.state = State::sharp;
    }
  }
  std::vector<PlannedRegion> out;
  for (const auto& rect : merge_tiles(_grid, moving, MAX_TILE_ROWS)) out.push_back({rect, RegionQuality::moving});
  for (const auto& rect : merge_tiles(_grid, refresh, MAX_TILE_ROWS)) out.push_back({rect, RegionQuality::refresh});
  return out;
}

std::optional<TileTracker::Clock::time_point> TileTracker::next_refresh() const {
  std::optional<Clock::time_point> due;
  for (const auto& tile : _tiles) {
    if (tile.state != State::sent_lossy) continue;
    const auto at = tile.changed_at + _refresh_after;
    if (!due || at < *due) due = at;
  }
  return due;
}

std::vector<ScreenRect> TileTracker::bands() const {
  // With 64-pixel tiles a picture 1080 high has 17 tile rows, giving four bands 256 high and one
  // of 56.
  return merge_tiles(_grid, std::vector<bool>(_tiles.size(), true), MAX_TILE_ROWS);
}

PixelBuffer TileTracker::shadow(const ScreenRect& rect) const {
  const std::size_t pitch = static_cast<std::size_t>(_grid.width) * 4;
  // Points into the shadow instead of copying: a later compare may overwrite these pixels and a
  // reset may move them. The pitch is the whole picture's, so that stepping down a row stays in
  // the rectangle's columns.
  return {_shadow.data() + rect.top * pitch + rect.left * 4, rect.width, rect.height, static_cast<int>(pitch), _layout};
}

}  // namespace zuva
