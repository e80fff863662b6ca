// Turns a grid of marked tiles into a few rectangles. Plain functions; any thread.
#pragma once

#include <vector>

#include "client/capture/monitor_choice.hpp"

namespace zuva {

struct TileGrid {
  int tile = 64;  // side of a tile in pixels
  int width = 0;  // the picture's size; the last column and row of tiles may be cut short
  int height = 0;

  int columns() const { return (width + tile - 1) / tile; }
  int rows() const { return (height + tile - 1) / tile; }
  // The pixels of tile (column, row), cut to the picture.
  ScreenRect tile_rect(int column, int row) const;
};

// Rectangles covering exactly the marked tiles (marked[row * columns + column]): runs of marked
// tiles along each row, joined with the same run in the rows below up to max_tile_rows rows, so
// that no rectangle is too tall to encode in parallel with others.
std::vector<ScreenRect> merge_tiles(const TileGrid& grid, const std::vector<bool>& marked, int max_tile_rows);

}  // namespace zuva
