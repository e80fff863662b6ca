// Screen pixels of formats the encoder does not take as they are (depth 16, depth 30, packed 24 bits)
// turned into 32-bit BGRX. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "client/capture/frame_encoding.hpp"

namespace zuva {

// Converts width x height pixels of `format` (rows `pitch` bytes apart) into `out`, 4 bytes per pixel
// blue, green, red, unused, rows without padding; each channel is scaled from its mask's width to 8
// bits. Throws std::runtime_error for pixel sizes other than 16, 24 or 32 bits and for empty masks.
void convert_to_bgrx(const std::uint8_t* data, int width, int height, int pitch, const PixelFormat& format,
                     std::vector<std::uint8_t>& out);

}  // namespace zuva
