// An image as 8-bit RGBA rows, top to bottom, no padding. Plain value; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace zuva {

// A rectangle of an image's pixels.
struct PixelArea {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const PixelArea&) const = default;
};

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  RgbaImage() = default;
  RgbaImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4) {}
  std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width * 4; }
  const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * width * 4; }
};

}  // namespace zuva
