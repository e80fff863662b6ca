/*
 * Copies a rectangle row by row, exchanging red and blue; the area must lie inside both pictures,
 * as nothing is clipped.
 */
#include "client/gui/bgra_copy.hpp"

#include <bit>
#include <cstring>

namespace zuva {
namespace {

// Bytes 0 and 2 of each pixel change places, in 32-bit words: a loop the compiler vectorises.
void swap_red_blue(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, int count) {
  constexpr bool little = std::endian::native == std::endian::little;
  constexpr std::uint32_t kept = little ? 0xff00ff00u : 0x00ff00ffu;
  constexpr std::uint32_t low = little ? 0x000000ffu : 0x0000ff00u;
  for (int x = 0; x < count; ++x) {
    std::uint32_t p;
    // memcpy lets rows start at any alignment.
    std::memcpy(&p, in + 4 * x, 4);
    // Little-endian bytes 11 22 33 44 load as 0x44332211 and become 0x44112233, stored as 33 22 11
    // 44.
    p = (p & kept) | ((p >> 16) & low) | ((p & low) << 16);
    std::memcpy(out + 4 * x, &p, 4);
  }
}

}  // namespace

void copy_as_bgra(const RgbaImage& pixels, const PixelArea& area, std::uint8_t* out, std::size_t pitch) {
  for (int y = area.top; y < area.top + area.height; ++y) {
    swap_red_blue(pixels.row(y) + 4 * area.left, out + static_cast<std::size_t>(y) * pitch + 4 * area.left,
                  area.width);
  }
}

}  // namespace zuva
