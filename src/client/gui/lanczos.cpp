#include "client/gui/lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace zuva {
namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos(double x) { return std::abs(x) < LANCZOS_LOBES ? sinc(x) * sinc(x / LANCZOS_LOBES) : 0.0; }

// The source pixels and normalised weights that make up one destination pixel along one axis.
struct Taps {
  int first = 0;
  std::vector<double> weights;
};

std::vector<Taps> make_taps(int source_size, int target_size) {
  const double factor = static_cast<double>(source_size) / target_size;
  const double stretch = std::max(1.0, factor);  // widen the kernel only when shrinking
  const double support = LANCZOS_LOBES * stretch;
  std::vector<Taps> all(static_cast<std::size_t>(target_size));
  for (int x = 0; x < target_size; ++x) {
    const double centre = (x + 0.5) * factor;
    const int first = std::max(0, static_cast<int>(std::floor(centre - support + 0.5)));
    const int last = std::min(source_size, static_cast<int>(std::floor(centre + support + 0.5))) - 1;
    Taps& taps = all[static_cast<std::size_t>(x)];
    taps.first = first;
    double total = 0.0;
    for (int i = first; i <= last; ++i) {
      const double w = lanczos((i + 0.5 - centre) / stretch);
      taps.weights.push_back(w);
      total += w;
    }
    if (total != 0.0) {
      for (double& w : taps.weights) w /= total;
    }
  }
  return all;
}

std::uint8_t to_byte(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

}  // namespace

RgbaImage lanczos_resize(const RgbaImage& source, int width, int height) {
  if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0) {
    throw std::invalid_argument("lanczos_resize: empty image or target");
  }
  // Alpha-premultiplied samples in doubles, so ringing below 0 or above 255 survives until the end.
  const auto columns = make_taps(source.width, width);
  std::vector<double> horizontal(static_cast<std::size_t>(width) * source.height * 4);
  for (int y = 0; y < source.height; ++y) {
    const std::uint8_t* row = source.row(y);
    double* out = horizontal.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, out += 4) {
      const Taps& taps = columns[static_cast<std::size_t>(x)];
      double sum[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < taps.weights.size(); ++k) {
        const std::uint8_t* p = row + (static_cast<std::size_t>(taps.first) + k) * 4;
        const double wa = taps.weights[k] * p[3];
        sum[0] += wa * p[0];
        sum[1] += wa * p[1];
        sum[2] += wa * p[2];
        sum[3] += wa;
      }
      std::copy(sum, sum + 4, out);
    }
  }
  const auto rows = make_taps(source.height, height);
  RgbaImage result(width, height);
  for (int y = 0; y < height; ++y) {
    const Taps& taps = rows[static_cast<std::size_t>(y)];
    std::uint8_t* out = result.row(y);
    for (int x = 0; x < width; ++x, out += 4) {
      double sum[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < taps.weights.size(); ++k) {
        const double* p = horizontal.data() + ((static_cast<std::size_t>(taps.first) + k) * width + x) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += taps.weights[k] * p[c];
      }
      const double alpha = sum[3];
      if (alpha <= 1e-9) {
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      for (int c = 0; c < 3; ++c) out[c] = to_byte(sum[c] / alpha);
      out[3] = to_byte(alpha);
    }
  }
  return result;
}

}  // namespace zuva
