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

// Straight (not premultiplied) RGBA samples in 0..255 as doubles.
struct Plane {
  int width = 0, height = 0;
  std::vector<double> samples;
  double* at(int x, int y) { return samples.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
  const double* at(int x, int y) const { return samples.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

// One pass along x (horizontal) or y. Colours are weighted by alpha so that transparent pixels
// add no colour; every result is clamped to the sample range, as an 8- or 16-bit intermediate
// image would be.
Plane filter(const Plane& in, int target, bool horizontal) {
  const auto taps = make_taps(horizontal ? in.width : in.height, target);
  Plane out;
  out.width = horizontal ? target : in.width;
  out.height = horizontal ? in.height : target;
  out.samples.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const Taps& t = taps[static_cast<std::size_t>(horizontal ? x : y)];
      double colour[3] = {0, 0, 0};
      double alpha = 0;
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const int i = t.first + static_cast<int>(k);
        const double* p = horizontal ? in.at(i, y) : in.at(x, i);
        const double wa = t.weights[k] * p[3] / 255.0;
        for (int c = 0; c < 3; ++c) colour[c] += wa * p[c];
        alpha += wa;
      }
      double* o = out.at(x, y);
      const double scale = std::abs(alpha) < 1e-12 ? 0.0 : 1.0 / alpha;
      for (int c = 0; c < 3; ++c) o[c] = std::clamp(colour[c] * scale, 0.0, 255.0);
      o[3] = std::clamp(alpha * 255.0, 0.0, 255.0);
    }
  }
  return out;
}

}  // namespace

RgbaImage lanczos_resize(const RgbaImage& source, int width, int height) {
  if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0) {
    throw std::invalid_argument("lanczos_resize: empty image or target");
  }
  Plane plane;
  plane.width = source.width;
  plane.height = source.height;
  plane.samples.assign(source.pixels.begin(), source.pixels.end());
  // The axis that shrinks less goes first, which keeps the intermediate image small.
  const bool horizontal_first =
      static_cast<double>(width) / source.width > static_cast<double>(height) / source.height;
  plane = horizontal_first ? filter(filter(plane, width, true), height, false)
                           : filter(filter(plane, height, false), width, true);
  RgbaImage result(width, height);
  for (std::size_t i = 0; i < result.pixels.size(); ++i) {
    result.pixels[i] = static_cast<std::uint8_t>(std::lround(plane.samples[i]));
  }
  return result;
}

}  // namespace zuva
