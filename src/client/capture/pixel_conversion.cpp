/*
 * Rewrites pixels of 16, 24 or 32 bits as four bytes: blue, green, red, zero. Each source pixel is
 * assembled from its bytes into one number, then each channel is cut out by its mask and scaled to
 * 0..255.
 */
#include "client/capture/pixel_conversion.hpp"

#include <bit>
#include <stdexcept>
#include <string>

namespace zuva {
namespace {

struct Channel {
  int shift = 0;
  std::uint32_t max = 0;  // the channel's largest value after the shift
};

Channel channel_of(unsigned long mask) {
  if (mask == 0 || mask > 0xffffffffUL) throw std::runtime_error("Unsupported screen pixel format (empty channel)");
  const int shift = std::countr_zero(mask);
  return {shift, static_cast<std::uint32_t>(mask >> shift)};
}

// Adding half of max rounds to the nearest level: a 5-bit channel has max 31, so 16 gives (16 *
// 255 + 15) / 31 = 132, and 31 gives 255.
std::uint8_t to_8_bits(std::uint32_t pixel, const Channel& c) {
  const std::uint32_t value = (pixel >> c.shift) & c.max;
  return static_cast<std::uint8_t>((value * 255 + c.max / 2) / c.max);
}

}  // namespace

void convert_to_bgrx(const std::uint8_t* data, int width, int height, int pitch, const PixelFormat& format,
                     std::vector<std::uint8_t>& out) {
  const int bytes = format.bits_per_pixel / 8;
  if (format.bits_per_pixel % 8 != 0 || bytes < 2 || bytes > 4) {
    throw std::runtime_error("Unsupported screen pixel format (" + std::to_string(format.bits_per_pixel) +
                             " bits per pixel)");
  }
  const Channel red = channel_of(format.red_mask), green = channel_of(format.green_mask),
                blue = channel_of(format.blue_mask);
  out.resize(static_cast<std::size_t>(width) * height * 4);
  std::uint8_t* dst = out.data();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = data + static_cast<std::size_t>(y) * pitch;
    for (int x = 0; x < width; ++x, src += bytes, dst += 4) {
      std::uint32_t pixel = 0;
      for (int i = 0; i < bytes; ++i) {
        // The byte order decides which part of the number a byte fills: with two bytes, most
        // significant first, byte 0 is shifted by 8 and byte 1 by 0.
        const int place = format.least_significant_byte_first ? i : bytes - 1 - i;
        pixel |= std::uint32_t{src[i]} << (8 * place);
      }
      dst[0] = to_8_bits(pixel, blue);
      dst[1] = to_8_bits(pixel, green);
      dst[2] = to_8_bits(pixel, red);
      dst[3] = 0;
    }
  }
}

}  // namespace zuva
