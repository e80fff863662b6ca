/*
 * Holds a copy of one desktop rectangle's pixels and paints it over later grabs. The copy is taken
 * once, from a grab made earlier, and then written in place into each grab handed over, until it
 * is cleared. Both directions go row by row over the overlap alone, because the copy is tightly
 * packed while a grab's rows may be padded.
 */
#include "client/capture/capture_mask.hpp"

#include <algorithm>
#include <cstring>

namespace zuva {
namespace {

std::uint8_t* at(const GrabPixels& grab, int root_x, int root_y) {
  return grab.data + static_cast<std::ptrdiff_t>(root_y - grab.area.top) * grab.bytes_per_line +
         static_cast<std::ptrdiff_t>(root_x - grab.area.left) * grab.bytes_per_pixel;
}

}  // namespace

void CaptureMask::cover(const ScreenRect& area, const GrabPixels* before) {
  _area = area;
  _bytes_per_pixel = before ? before->bytes_per_pixel : 0;
  // Zeroed first, so whatever the earlier grab did not reach stays black. Without a grab the pixel
  // size is 0 and nothing is stored.
  _kept.assign(static_cast<std::size_t>(area.width) * area.height * _bytes_per_pixel, 0);
  if (!before) return;
  const ScreenRect known = intersect(area, before->area);
  const std::size_t row_bytes = static_cast<std::size_t>(area.width) * _bytes_per_pixel;
  for (int y = known.top; y < known.top + known.height; ++y) {
    // With an area 50 pixels wide at left 100 and 4 bytes per pixel, a row takes 200 bytes;
    // known.left 110 on the third row lands at 2 * 200 + 10 * 4 = 440.
    std::memcpy(_kept.data() + (y - area.top) * row_bytes + static_cast<std::size_t>(known.left - area.left) * _bytes_per_pixel,
                at(*before, known.left, y), static_cast<std::size_t>(known.width) * _bytes_per_pixel);
  }
}

void CaptureMask::clear() {
  _area.reset();
  _kept.clear();
}

void CaptureMask::apply(const GrabPixels& grab) const {
  if (!_area) return;
  const ScreenRect covered = intersect(*_area, grab.area);
  if (covered.width <= 0 || covered.height <= 0) return;
  const std::size_t bytes = static_cast<std::size_t>(covered.width) * grab.bytes_per_pixel;
  // Pixels kept in another format than this grab's (the screen changed its depth): black.
  const bool kept = _bytes_per_pixel == grab.bytes_per_pixel;
  const std::size_t row_bytes = static_cast<std::size_t>(_area->width) * _bytes_per_pixel;
  for (int y = covered.top; y < covered.top + covered.height; ++y) {
    std::uint8_t* row = at(grab, covered.left, y);
    if (kept) {
      std::memcpy(row, _kept.data() + (y - _area->top) * row_bytes +
                           static_cast<std::size_t>(covered.left - _area->left) * _bytes_per_pixel,
                  bytes);
    } else {
      std::memset(row, 0, bytes);
    }
  }
}

}  // namespace zuva
