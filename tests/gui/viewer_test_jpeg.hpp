// JPEG encoding of RGBA images for the viewer's tests and benchmark, as a host encodes its frames
// (4:2:0). Any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "client/gui/rgba_image.hpp"

namespace zuva::test {

std::vector<std::uint8_t> encode_jpeg(const RgbaImage& image, int quality = 50);

// The same JPEG with the frame size in its SOF header replaced, for oversized-frame cases.
std::vector<std::uint8_t> with_claimed_size(std::vector<std::uint8_t> jpeg, int width, int height);
// Where the entropy-coded data begins (just after the SOS segment), to corrupt or cut it there.
std::size_t scan_start(const std::vector<std::uint8_t>& jpeg);
// The same JPEG with markers that cannot occur there written over the middle of its scan data.
std::vector<std::uint8_t> with_corrupt_scan(std::vector<std::uint8_t> jpeg);

// An image of solid-colour cells, `columns` x `rows` of them, colour (r, g, b) from `colour(c, r)`.
template <typename Colour>
RgbaImage cell_image(int width, int height, int columns, int rows, Colour colour) {
  RgbaImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto rgb = colour(x * columns / width, y * rows / height);
      std::uint8_t* p = image.row(y) + 4 * x;
      p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
    }
  }
  return image;
}

}  // namespace zuva::test
