#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/capture/change_detection.hpp"
#include "client/capture/frame_encoding.hpp"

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
  EXPECT_EQ(changes.digest_if_changed(white), md5_hex(white));
  changes.reset();
  EXPECT_FALSE(changes.has_frame());
  EXPECT_EQ(changes.digest_if_changed(black), md5_hex(black));
}

TEST(PixelFormat, OnlyEightBitChannelsInThirtyTwoBitsAreEncoded) {
  EXPECT_EQ(pixel_layout({32, 0xff0000, 0xff00, 0xff, true}), PixelLayout::bgrx);
  EXPECT_EQ(pixel_layout({32, 0xff0000, 0xff00, 0xff, false}), PixelLayout::xrgb);
  struct Case {
    PixelFormat format;
    const char* error;
  };
  const Case cases[] = {
      {{16, 0xf800, 0x7e0, 0x1f, true}, "Unsupported screen pixel format (16 bits per pixel)"},
      {{24, 0xff0000, 0xff00, 0xff, true}, "Unsupported screen pixel format (24 bits per pixel)"},
      {{32, 0xff, 0xff00, 0xff0000, true}, "Unsupported screen pixel format (32 bits per pixel)"},
      {{32, 0x3ff00000, 0xffc00, 0x3ff, true}, "Unsupported screen pixel format (32 bits per pixel)"},
  };
  for (const auto& c : cases) {
    try {
      pixel_layout(c.format);
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace zuva
