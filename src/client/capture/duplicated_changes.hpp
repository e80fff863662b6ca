// What the system's desktop duplication reports as changed, turned into the changed regions of the
// captured area, and which of the system's outputs to duplicate for that area. Plain values and
// functions, independent of the system; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "shared/screen_rect.hpp"

namespace zuva {

// Pixels the system moved within an output's image: from (source_left, source_top) to
// `destination`, all in the output's own coordinates (its top left corner is 0, 0).
struct MovedRect {
  int source_left = 0, source_top = 0;
  ScreenRect destination;
};

// The regions of `area` that changed, in the area's coordinates (its top left corner is 0, 0), cut
// to it, empty ones left out. `output` and `area` are desktop coordinates; `dirty` and `moved` the
// output's. Region updates have no copy, so a move changes its destination; its source changes too
// (what was under the moved pixels shows there now, and the tile comparison drops what did not).
std::vector<ScreenRect> changed_regions(const ScreenRect& output, const ScreenRect& area,
                                        const std::vector<ScreenRect>& dirty, const std::vector<MovedRect>& moved);

// The first of the outputs (desktop coordinates) that holds the whole area, or nothing.
std::optional<std::size_t> output_holding(const std::vector<ScreenRect>& outputs, const ScreenRect& area);

}  // namespace zuva
