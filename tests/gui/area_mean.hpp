// The definition of area averaging, written out in reals and slowly, for tests to hold the
// viewer's fixed-point scaler and what the screen shows against. Any thread.
#pragma once

#include <algorithm>
#include <vector>

#include "client/gui/rgba_image.hpp"

namespace zuva::test {

// Each target pixel's channels: the mean of the source area the pixel covers, RGBA per pixel.
inline std::vector<double> area_mean(const RgbaImage& source, int width, int height) {
  std::vector<double> out(static_cast<std::size_t>(width) * height * 4, 0.0);
  const double sx = static_cast<double>(source.width) / width, sy = static_cast<double>(source.height) / height;
  for (int ty = 0; ty < height; ++ty) {
    for (int tx = 0; tx < width; ++tx) {
      for (int y = static_cast<int>(ty * sy); y < source.height && y < (ty + 1) * sy; ++y) {
        const double wy = std::min<double>(y + 1, (ty + 1) * sy) - std::max<double>(y, ty * sy);
        for (int x = static_cast<int>(tx * sx); x < source.width && x < (tx + 1) * sx; ++x) {
          const double w = wy * (std::min<double>(x + 1, (tx + 1) * sx) - std::max<double>(x, tx * sx)) / (sx * sy);
          for (int k = 0; k < 4; ++k) out[(static_cast<std::size_t>(ty) * width + tx) * 4 + k] += w * source.row(y)[4 * x + k];
        }
      }
    }
  }
  return out;
}

// The same, rounded to an image.
inline RgbaImage area_mean_image(const RgbaImage& source, int width, int height) {
  const std::vector<double> mean = area_mean(source, width, height);
  RgbaImage out(width, height);
  for (std::size_t i = 0; i < mean.size(); ++i) out.pixels[i] = static_cast<std::uint8_t>(mean[i] + 0.5);
  return out;
}

// What sampling (nearest neighbour) gives instead, for tests to show that their checks tell the two
// apart: the source pixel under each target pixel's centre.
inline RgbaImage sampled(const RgbaImage& source, int width, int height) {
  RgbaImage out(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::copy_n(source.row((2 * y + 1) * source.height / (2 * height)) + 4 * ((2 * x + 1) * source.width / (2 * width)),
                  4, out.row(y) + 4 * x);
    }
  }
  return out;
}

}  // namespace zuva::test
