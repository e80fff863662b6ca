// Antialiased Lanczos resampling (a = 3) of RGBA images. Pure function; any thread.
#pragma once

#include "client/gui/rgba_image.hpp"

namespace zuva {

inline constexpr int LANCZOS_LOBES = 3;

// Resizes `source` to width x height (both > 0; source not empty). When shrinking, the kernel is
// widened by the scale factor so that every source pixel contributes (no aliasing). Colours are
// weighted by alpha, so transparent pixels do not bleed their colour into the edges. Separable: the
// axis that shrinks less goes first, and the intermediate result is clamped to the sample range.
RgbaImage lanczos_resize(const RgbaImage& source, int width, int height);

}  // namespace zuva
