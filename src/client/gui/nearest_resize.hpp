// Nearest-neighbour resizing of RGBA images. Plain functions; any thread.
#pragma once

#include "client/gui/rgba_image.hpp"

namespace zuva {

// Resizes `source` to width x height into `target`, reusing its storage. Destination pixel (x, y)
// takes the source pixel whose area holds its centre: (floor((x + 0.5) * sw / w), likewise for y).
// Zero sizes give an empty image.
void resize_nearest(const RgbaImage& source, int width, int height, RgbaImage& target);

// Samples again, the same way, the pixels of `target` (already of its size) that show the source
// rectangle (left, top, width, height), after that rectangle of the source changed. Returns the
// target rectangle redone, as {left, top, width, height}.
PixelArea resize_nearest_area(const RgbaImage& source, const PixelArea& changed, RgbaImage& target);

}  // namespace zuva
