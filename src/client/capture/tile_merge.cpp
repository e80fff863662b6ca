/*
 * Walks the grid row by row, finds each run of marked tiles and keeps it open while the next row
 * has a run with the same first and last column. A run becomes a pixel rectangle once a row fails
 * to continue it, it is at the height limit or the grid ends.
 */
#include "client/capture/tile_merge.hpp"

#include <algorithm>

namespace zuva {

ScreenRect TileGrid::tile_rect(int column, int row) const {
  const int left = column * tile, top = row * tile;
  // With 64-pixel tiles and a picture 150 wide, column 2 starts at 128 and is 22 wide.
  return {left, top, std::min(tile, width - left), std::min(tile, height - top)};
}

std::vector<ScreenRect> merge_tiles(const TileGrid& grid, const std::vector<bool>& marked, int max_tile_rows) {
  struct Open {
    int first_column, last_column, first_row, rows;
  };
  const int columns = grid.columns();
  std::vector<ScreenRect> out;
  std::vector<Open> open;  // runs that may still grow downwards
  const auto close = [&](const Open& run) {
    const ScreenRect first = grid.tile_rect(run.first_column, run.first_row);
    const ScreenRect last = grid.tile_rect(run.last_column, run.first_row + run.rows - 1);
    out.push_back({first.left, first.top, last.left + last.width - first.left, last.top + last.height - first.top});
  };
  for (int row = 0; row < grid.rows(); ++row) {
    std::vector<Open> next;
    for (int column = 0; column < columns;) {
      if (!marked[static_cast<std::size_t>(row) * columns + column]) {
        ++column;
        continue;
      }
      const int first = column;
      while (column < columns && marked[static_cast<std::size_t>(row) * columns + column]) ++column;
      const int last = column - 1;
      const auto above = std::find_if(open.begin(), open.end(), [&](const Open& run) {
        // Both ends must match, or the joined rectangle would cover unmarked tiles. A run at the
        // limit is closed below: ten equal rows with a limit of 4 give heights 4, 4 and 2.
        return run.first_column == first && run.last_column == last && run.rows < max_tile_rows;
      });
      if (above != open.end()) {
        next.push_back({first, last, above->first_row, above->rows + 1});
        open.erase(above);
      } else {
        next.push_back({first, last, row, 1});
      }
    }
    for (const auto& run : open) close(run);
    open = std::move(next);
  }
  for (const auto& run : open) close(run);
  return out;
}

}  // namespace zuva
