// RGBA pixels copied into a picture of the screen's common layout: blue, green, red and the fourth
// byte in memory (X11's 32-bit TrueColor on a little-endian machine, a 32-bit Windows DIB). Plain
// function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/gui/rgba_image.hpp"

namespace zuva {

// Copies `area` of `pixels` into `out`, a picture of the same size whose rows are `pitch` bytes
// apart, at the same place; the fourth byte is the alpha byte as it is.
void copy_as_bgra(const RgbaImage& pixels, const PixelArea& area, std::uint8_t* out, std::size_t pitch);

}  // namespace zuva
