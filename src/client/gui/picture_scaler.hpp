// Area-averaging (box) resampling of RGBA images for the viewer: every target pixel is the mean of
// the source area it covers, so one-pixel strokes, dots and accents stay visible, as grey, when
// the picture is shown smaller (sampling keeps or drops them by chance). Enlarging averages the
// same way, which repeats pixels and blends the one on each seam. GUI thread (one per viewer);
// holds its weight tables, so not shareable between threads.
#pragma once

#include <cstdint>
#include <vector>

#include "client/gui/rgba_image.hpp"

namespace zuva {

class PictureScaler {
 public:
  // Scales the whole source to width x height into `target`, reusing its storage. An empty
  // source or a zero size gives an empty image.
  void scale(const RgbaImage& source, int width, int height, RgbaImage& target);
  // Scales again the pixels of `target` (made by scale() from a source of this size) that the
  // changed source rectangle reaches into; returns that rectangle of the target.
  PixelArea scale_area(const RgbaImage& source, const PixelArea& changed, RgbaImage& target);

 private:
  // The weights of one axis: target pixel i is the sum over t < taps of
  // weights[i * taps + t] / 256 times source pixel first[i] + t.
  struct Axis {
    int source_size = 0;
    int target_size = 0;
    int taps = 0;
    std::vector<int> first;
    std::vector<std::uint16_t> weights;
    std::vector<std::uint16_t> high_weights;  // the same times 256, four times over (one per channel)
    void prepare(int source, int target);
    // The target pixels [begin, end) whose areas meet the source pixels [from, to).
    std::pair<int, int> reached(int from, int to) const;
  };
  void _scale_rect(const RgbaImage& source, const PixelArea& area, RgbaImage& target);

  Axis _columns;
  Axis _rows;
  std::vector<std::uint16_t> _row_sums;  // one target row's vertical sums, per source channel
};

}  // namespace zuva
