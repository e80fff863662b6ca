/*
 * Checks, on byte arrays and without a display, the two decisions made about grabbed pixels:
 * whether they differ from the last frame sent, and whether they can be encoded as they are or
 * must first become BGRX. A PixelFormat is written as bits per pixel, the red, green and blue
 * masks, and whether the least significant byte comes first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/capture/change_detection.hpp"
#include "client/capture/frame_encoding.hpp"
#include "client/capture/pixel_conversion.hpp"

namespace zuva {
namespace {

TEST(ChangeDetection, OnlyPixelsUnlikeTheLastFrameCount) {
  const std::vector<std::uint8_t> black(64, 0), white(64, 0xff);
  ChangeDetector changes;
  EXPECT_FALSE(changes.has_frame());
  const auto first = changes.digest_if_changed(black);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, md5_hex(black));
  // Nothing is remembered until the frame is sent: the same pixels still count as changed.
  EXPECT_TRUE(changes.digest_if_changed(black));
  changes.remember(*first);
  EXPECT_TRUE(changes.has_frame());
  EXPECT_FALSE(changes.digest_if_changed(black));
  // Asking about other pixels does not replace the remembered digest; remember() does that.
  EXPECT_EQ(changes.digest_if_changed(white), md5_hex(white));
  changes.reset();
  EXPECT_FALSE(changes.has_frame());
  EXPECT_EQ(changes.digest_if_changed(black), md5_hex(black));
}

TEST(PixelFormat, OnlyEightBitChannelsInThirtyTwoBitsAreEncodedAsTheyAre) {
  // With the same masks, byte order alone decides the layout: 0x00rrggbb is stored as b, g, r, x
  // with the low byte first and as x, r, g, b with the high byte first.
  EXPECT_EQ(direct_layout({32, 0xff0000, 0xff00, 0xff, true}), PixelLayout::bgrx);
  EXPECT_EQ(direct_layout({32, 0xff0000, 0xff00, 0xff, false}), PixelLayout::xrgb);
  EXPECT_FALSE(direct_layout({16, 0xf800, 0x7e0, 0x1f, true}));
  EXPECT_FALSE(direct_layout({24, 0xff0000, 0xff00, 0xff, true}));
  EXPECT_FALSE(direct_layout({32, 0xff, 0xff00, 0xff0000, true}));
  EXPECT_FALSE(direct_layout({32, 0x3ff00000, 0xffc00, 0x3ff, true}));
}

// Two pixels of each format, full red then a mid grey-blue, become the same BGRX bytes.
TEST(PixelFormat, OtherFormatsAreConvertedToBgrx) {
  struct Case {
    const char* name;
    PixelFormat format;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> expected;
  };
  // Channels are stretched to the full 0 to 255. In 0x8410 red and blue are 16 of 31, giving 132,
  // and green is 32 of 63, giving 130; at depth 30, 512 of 1023 gives 128.
  const Case cases[] = {
      {"depth 16, LSB first", {16, 0xf800, 0x7e0, 0x1f, true}, {0x00, 0xf8, 0x10, 0x84},
       {0, 0, 255, 0, 132, 130, 132, 0}},
      {"depth 16, MSB first", {16, 0xf800, 0x7e0, 0x1f, false}, {0xf8, 0x00, 0x84, 0x10},
       {0, 0, 255, 0, 132, 130, 132, 0}},
      {"depth 30", {32, 0x3ff00000, 0xffc00, 0x3ff, true}, {0x00, 0x00, 0xf0, 0x3f, 0x00, 0x02, 0x08, 0x00},
       {0, 0, 255, 0, 128, 128, 0, 0}},
      {"32 bits, blue high", {32, 0xff, 0xff00, 0xff0000, true}, {0xff, 0, 0, 0, 1, 2, 3, 0},
       {0, 0, 255, 0, 3, 2, 1, 0}},
      {"packed 24 bits", {24, 0xff0000, 0xff00, 0xff, true}, {0, 0, 0xff, 10, 20, 30}, {0, 0, 255, 0, 10, 20, 30, 0}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out;
    // The case is a single row of two pixels, so the whole array's size is its pitch.
    convert_to_bgrx(c.pixels.data(), 2, 1, static_cast<int>(c.pixels.size()), c.format, out);
    EXPECT_EQ(out, c.expected) << c.name;
  }
  std::vector<std::uint8_t> out;
  const std::uint8_t byte = 0;
  // Eight bits per pixel is refused with an exception.
  EXPECT_THROW(convert_to_bgrx(&byte, 1, 1, 1, {8, 0xe0, 0x1c, 0x03, true}, out), std::runtime_error);
}

}  // namespace
}  // namespace zuva
