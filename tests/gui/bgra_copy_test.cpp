/*
 * Compares copy_as_bgra byte by byte with a target computed from the source picture, for the whole
 * picture, a single pixel, an inner block, the last column and the last row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "client/gui/bgra_copy.hpp"
#include "test_pictures.hpp"

namespace zuva {
namespace {

// Each pixel of the area lands at its own place as blue, green, red, alpha; nothing else of the
// target (other pixels, the rows' padding) is written.
TEST(BgraCopy, PutsTheAreaAtItsPlaceInTheTargetsLayout) {
  RgbaImage pixels = test::busy(61, 23, 7);
  // Alpha becomes the pixel's index modulo 256, so a pixel taken from a neighbouring place shows
  // in its alpha too.
  for (std::size_t i = 3; i < pixels.pixels.size(); i += 4) pixels.pixels[i] = static_cast<std::uint8_t>(i / 4);
  const std::size_t pitch = 61 * 4 + 12;
  constexpr std::uint8_t UNTOUCHED = 0xab;
  const PixelArea areas[] = {{0, 0, 61, 23}, {30, 11, 1, 1}, {3, 5, 37, 9}, {60, 0, 1, 23}, {0, 22, 61, 1}};
  for (const PixelArea& area : areas) {
    SCOPED_TRACE(testing::Message() << area.left << "," << area.top << " " << area.width << "x" << area.height);
    std::vector<std::uint8_t> target(pitch * 23, UNTOUCHED);
    copy_as_bgra(pixels, area, target.data(), pitch);
    int wrong = 0;
    for (int y = 0; y < 23; ++y) {
      for (std::size_t byte = 0; byte < pitch; ++byte) {
        const int x = static_cast<int>(byte / 4);
        // Padding bytes 244 to 255 give x from 61 to 63, right of every area, so they are expected
        // untouched.
        const bool inside = x >= area.left && x < area.left + area.width && y >= area.top &&
                            y < area.top + area.height;
        const std::uint8_t* in = inside ? pixels.row(y) + 4 * x : nullptr;
        const std::uint8_t expected = !inside ? UNTOUCHED : byte % 4 == 3 ? in[3] : in[2 - byte % 4];
        // Every mismatch is counted, but only the first three of an area are printed.
        if (target[y * pitch + byte] != expected && ++wrong <= 3) {
          ADD_FAILURE() << "byte " << byte << " of row " << y << ": " << int(target[y * pitch + byte])
                        << " instead of " << int(expected);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace zuva
