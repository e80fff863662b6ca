#include "client/gui/nearest_resize.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zuva {
namespace {

// Source index for each destination index along one axis.
void sample_table(int source_size, int target_size, std::vector<int>& table) {
  table.resize(static_cast<std::size_t>(target_size));
  for (int i = 0; i < target_size; ++i) {
    table[i] = static_cast<int>((2LL * i + 1) * source_size / (2LL * target_size));
  }
}

// Samples the target pixels of `area` from the source.
void sample_area(const RgbaImage& source, const PixelArea& area, RgbaImage& target) {
  std::vector<int> columns, rows;
  sample_table(source.width, target.width, columns);
  sample_table(source.height, target.height, rows);
  const std::size_t row_bytes = static_cast<std::size_t>(area.width) * 4;
  for (int y = area.top; y < area.top + area.height; ++y) {
    std::uint8_t* out = target.row(y) + 4 * area.left;
    if (y > area.top && rows[y] == rows[y - 1]) {
      // Enlarging repeats source rows: copy the finished row instead of sampling it again.
      std::memcpy(out, out - target.width * 4, row_bytes);
      continue;
    }
    const std::uint8_t* in = source.row(rows[y]);
    for (int x = area.left; x < area.left + area.width; ++x, out += 4) std::memcpy(out, in + 4 * columns[x], 4);
  }
}

// The first target index whose sample lies at or after source index `at` (the inverse of the table).
int first_target_at(int at, int source_size, int target_size) {
  // (2i + 1) * s >= 2 * at * t  <=>  i >= (2 * at * t - s) / (2s), rounded up.
  const long long numerator = 2LL * at * target_size - source_size;
  if (numerator <= 0) return 0;
  return static_cast<int>(std::min<long long>(target_size, (numerator + 2LL * source_size - 1) / (2LL * source_size)));
}

}  // namespace

void resize_nearest(const RgbaImage& source, int width, int height, RgbaImage& target) {
  target.width = width;
  target.height = height;
  target.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return;
  sample_area(source, {0, 0, width, height}, target);
}

PixelArea resize_nearest_area(const RgbaImage& source, const PixelArea& changed, RgbaImage& target) {
  if (target.width == 0 || target.height == 0 || source.width == 0 || source.height == 0) return {};
  const int left = first_target_at(changed.left, source.width, target.width);
  const int right = first_target_at(changed.left + changed.width, source.width, target.width);
  const int top = first_target_at(changed.top, source.height, target.height);
  const int bottom = first_target_at(changed.top + changed.height, source.height, target.height);
  const PixelArea area{left, top, right - left, bottom - top};
  if (area.width > 0 && area.height > 0) sample_area(source, area, target);
  return area;
}

}  // namespace zuva
