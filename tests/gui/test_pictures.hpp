// Pictures that GUI tests show and compare: detailed ones, parts of them, plain areas. Plain
// functions; any thread.
#pragma once

#include <algorithm>
#include <cstdint>

#include "client/gui/rgba_image.hpp"

namespace zuva::test {

// Detail everywhere and no pure black, which is the canvases' background.
inline RgbaImage busy(int width, int height, int seed) {
  RgbaImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.row(y) + 4 * x;
      p[0] = static_cast<std::uint8_t>(10 + (x * 7 + y * 3 + seed) % 240);
      p[1] = static_cast<std::uint8_t>(10 + (x * y + seed * 5) % 240);
      p[2] = static_cast<std::uint8_t>(10 + (x + y * 11 + seed * 3) % 240);
      p[3] = 255;
    }
  }
  return image;
}

inline RgbaImage part(const RgbaImage& image, const PixelArea& area) {
  RgbaImage out(area.width, area.height);
  for (int y = 0; y < area.height; ++y) {
    std::copy_n(image.row(area.top + y) + 4 * area.left, 4 * area.width, out.row(y));
  }
  return out;
}

// The canvases' background.
inline RgbaImage black(int width, int height) {
  RgbaImage image(width, height);
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  return image;
}

// The area in one colour of the given red.
inline void fill(RgbaImage& image, const PixelArea& area, std::uint8_t red) {
  for (int y = area.top; y < area.top + area.height; ++y) {
    for (int x = area.left; x < area.left + area.width; ++x) {
      std::uint8_t* p = image.row(y) + 4 * x;
      p[0] = red, p[1] = 200, p[2] = 40;
    }
  }
}

}  // namespace zuva::test
