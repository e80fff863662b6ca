#include "client/gui/nearest_resize.hpp"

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

}  // namespace

void resize_nearest(const RgbaImage& source, int width, int height, RgbaImage& target) {
  target.width = width;
  target.height = height;
  target.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return;

  std::vector<int> columns, rows;
  sample_table(source.width, width, columns);
  sample_table(source.height, height, rows);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = target.row(y);
    if (y > 0 && rows[y] == rows[y - 1]) {
      // Enlarging repeats source rows: copy the finished row instead of sampling it again.
      std::memcpy(out, out - row_bytes, row_bytes);
      continue;
    }
    const std::uint8_t* in = source.row(rows[y]);
    for (int x = 0; x < width; ++x) std::memcpy(out + 4 * x, in + 4 * columns[x], 4);
  }
}

}  // namespace zuva
