#include "client/gui/picture_scaler.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zuva {
namespace {

// Weights are fractions of 256: a source byte times a row weight fits 16 bits, and that times a
// column weight fits 32.
constexpr int WEIGHT_ONE = 256;

// Target pixel x of a row from its few column sums, in the arithmetic of across() below: each
// product's high 16 bits (sum * weight / 256, rounded down), added up, then rounded to 8 bits.
void across_one(const std::uint16_t* sums, const std::uint16_t* weights, int taps, std::uint8_t* out) {
  std::uint32_t channels[4] = {};
  for (int t = 0; t < taps; ++t) {
    for (int k = 0; k < 4; ++k) channels[k] += (std::uint32_t{sums[4 * t + k]} * weights[4 * t + k]) >> 16;
  }
  for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>((channels[k] + 128) >> 8);
}

// One target row, pixels [left, left + width), from the row's column sums: pixel x from the taps
// at columns[x], weighted by high_weights[(x * taps + t) * 4 + channel].
void across(const std::uint16_t* sums, const int* columns, const std::uint16_t* high_weights, int taps, int left,
            int width, std::uint8_t* out) {
  int x = left;
#if defined(__SSE2__)
  // Two target pixels at a time, all eight channels in one register.
  const __m128i half = _mm_set1_epi16(128);
  for (; x + 1 < left + width; x += 2, out += 8) {
    const std::uint16_t* first = sums + static_cast<std::size_t>(columns[x]) * 4;
    const std::uint16_t* second = sums + static_cast<std::size_t>(columns[x + 1]) * 4;
    const std::uint16_t* w = high_weights + static_cast<std::size_t>(x) * taps * 4;
    __m128i total = _mm_setzero_si128();
    for (int t = 0; t < taps; ++t) {
      const __m128i values = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + 4 * t)),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second + 4 * t)));
      const __m128i weights = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 4 * t)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 4 * (taps + t))));
      total = _mm_add_epi16(total, _mm_mulhi_epu16(values, weights));
    }
    total = _mm_srli_epi16(_mm_add_epi16(total, half), 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(total, total));
  }
#endif
  for (; x < left + width; ++x, out += 4) {
    across_one(sums + static_cast<std::size_t>(columns[x]) * 4, high_weights + static_cast<std::size_t>(x) * taps * 4,
               taps, out);
  }
}

void add_weighted(const std::uint8_t* __restrict in, std::uint16_t weight, std::uint16_t* __restrict sums,
                  std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) sums[k] = static_cast<std::uint16_t>(sums[k] + weight * in[k]);
}

}  // namespace

void PictureScaler::Axis::prepare(int source, int target) {
  if (source == source_size && target == target_size) return;
  source_size = source;
  target_size = target;
  // In units of 1/target of a source pixel, target pixel i covers [i * source, (i + 1) * source)
  // and source pixel j covers [j * target, (j + 1) * target).
  const auto first_of = [&](long long i) { return static_cast<int>(i * source / target); };
  const auto last_of = [&](long long i) { return static_cast<int>(((i + 1) * source - 1) / target); };
  taps = 0;
  for (int i = 0; i < target; ++i) taps = std::max(taps, last_of(i) - first_of(i) + 1);
  first.assign(static_cast<std::size_t>(target), 0);
  weights.assign(static_cast<std::size_t>(target) * taps, 0);
  for (int i = 0; i < target; ++i) {
    const long long begin = static_cast<long long>(i) * source, end = begin + source;
    // Near the far edge the window of taps starts earlier, so that it never reads past the source.
    const int from = first_of(i);
    const int start = std::min(from, source - taps);
    first[i] = start;
    std::uint16_t* w = &weights[static_cast<std::size_t>(i) * taps];
    int total = 0, largest = 0;
    for (int j = from; j <= last_of(i); ++j) {
      const long long overlap = std::min(end, (j + 1LL) * target) - std::max(begin, static_cast<long long>(j) * target);
      const int t = j - start;
      w[t] = static_cast<std::uint16_t>((overlap * WEIGHT_ONE + source / 2) / source);
      total += w[t];
      if (w[t] > w[largest]) largest = t;
    }
    // Rounding must not change the sum: a flat area stays exactly its colour.
    w[largest] = static_cast<std::uint16_t>(w[largest] + WEIGHT_ONE - total);
  }
  high_weights.resize(weights.size() * 4);
  for (std::size_t i = 0; i < weights.size(); ++i) {
    // A whole weight (256) would need 17 bits: one less still rounds a flat area back to its colour.
    std::fill_n(&high_weights[4 * i], 4, static_cast<std::uint16_t>(std::min(weights[i] * WEIGHT_ONE, 65535)));
  }
}

std::pair<int, int> PictureScaler::Axis::reached(int from, int to) const {
  const auto begin = static_cast<long long>(from) * target_size / source_size;
  const auto end = (static_cast<long long>(to) * target_size + source_size - 1) / source_size;
  return {static_cast<int>(std::clamp<long long>(begin, 0, target_size)),
          static_cast<int>(std::clamp<long long>(end, 0, target_size))};
}

void PictureScaler::scale(const RgbaImage& source, int width, int height, RgbaImage& target) {
  if (source.width == 0 || source.height == 0) width = height = 0;
  target.width = width;
  target.height = height;
  target.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  if (width == 0 || height == 0) return;
  _columns.prepare(source.width, width);
  _rows.prepare(source.height, height);
  _scale_rect(source, {0, 0, width, height}, target);
}

PixelArea PictureScaler::scale_area(const RgbaImage& source, const PixelArea& changed, RgbaImage& target) {
  if (target.width == 0 || target.height == 0 || source.width == 0 || source.height == 0) return {};
  _columns.prepare(source.width, target.width);
  _rows.prepare(source.height, target.height);
  const auto [left, right] = _columns.reached(changed.left, changed.left + changed.width);
  const auto [top, bottom] = _rows.reached(changed.top, changed.top + changed.height);
  const PixelArea area{left, top, right - left, bottom - top};
  if (area.width > 0 && area.height > 0) _scale_rect(source, area, target);
  return area;
}

void PictureScaler::_scale_rect(const RgbaImage& source, const PixelArea& area, RgbaImage& target) {
  const int taps_x = _columns.taps, taps_y = _rows.taps;
  // The source columns the area's target columns read.
  const std::size_t begin = static_cast<std::size_t>(_columns.first[area.left]) * 4;
  const std::size_t end = static_cast<std::size_t>(_columns.first[area.left + area.width - 1] + taps_x) * 4;
  _row_sums.resize(static_cast<std::size_t>(source.width) * 4);
  std::uint16_t* sums = _row_sums.data();
  for (int y = area.top; y < area.top + area.height; ++y) {
    // Down the rows first: the same weight for a whole row, which the compiler vectorises.
    const std::uint16_t* wy = &_rows.weights[static_cast<std::size_t>(y) * taps_y];
    std::fill(sums + begin, sums + end, 0);
    for (int t = 0; t < taps_y; ++t) {
      if (wy[t] == 0) continue;
      add_weighted(source.row(_rows.first[y] + t) + begin, wy[t], sums + begin, end - begin);
    }
    // Then across: each target pixel from its few column sums.
    across(sums, _columns.first.data(), _columns.high_weights.data(), taps_x, area.left, area.width,
           target.row(y) + 4 * area.left);
  }
}

}  // namespace zuva
