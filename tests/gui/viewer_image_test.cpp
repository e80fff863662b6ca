/*
 * Decodes JPEGs made in memory and checks what comes out: colours and alpha, refusal of damaged or
 * oversized input, the caller's size bound, and how the target's storage is kept or given back.
 * The good inputs come from the test encoder; the bad ones are the same bytes cut short or
 * patched. Refusal means a std::runtime_error, and several tests go on to use the same decoder
 * after one.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "client/gui/jpeg_decoder.hpp"
#include "viewer_test_jpeg.hpp"

namespace zuva {
namespace {

TEST(ViewerImage, DecodesToOpaqueRgba) {
  const auto colour = [](int column, int row) {
    static const std::array<std::array<std::uint8_t, 3>, 4> colours{{{230, 20, 20}, {20, 230, 20}, {20, 20, 230}, {240, 240, 240}}};
    // Gives each of the four cells its own colour: (0,0) takes index 0, (1,0) 1, (0,1) 2 and (1,1)
    // 3, so swapped axes or channels show up.
    return colours[(column + 2 * row) % 4];
  };
  const RgbaImage original = test::cell_image(64, 32, 2, 2, colour);
  JpegDecoder decoder;
  RgbaImage decoded;
  decoder.decode(test::encode_jpeg(original, 95), decoded);
  ASSERT_EQ(decoded.width, 64);
  ASSERT_EQ(decoded.height, 32);
  int worst = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Away from the cell edges JPEG keeps flat colour nearly exactly.
      if (x % 32 < 4 || x % 32 > 27 || y % 16 < 4 || y % 16 > 11) continue;
      // The bytes are promoted to int before the subtraction, so a negative difference reaches
      // std::abs intact.
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(decoded.row(y)[4 * x + k] - original.row(y)[4 * x + k]));
    }
  }
  EXPECT_LE(worst, 6);
  for (int i = 3; i < static_cast<int>(decoded.pixels.size()); i += 4) ASSERT_EQ(decoded.pixels[i], 255);
}

TEST(ViewerImage, RefusesBadDataBeforeAllocating) {
  const RgbaImage original = test::cell_image(32, 16, 1, 1, [](int, int) { return std::array<std::uint8_t, 3>{1, 2, 3}; });
  const auto good = test::encode_jpeg(original);
  const std::vector<std::uint8_t> cases[] = {
      {},
      {0xFF, 0xD8},
      std::vector<std::uint8_t>(1000, 0x42),
      std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(test::scan_start(good) + 10)),  // truncated
      test::with_claimed_size(good, 16385, 16),                                                 // too wide
      test::with_claimed_size(good, 32, 16385),                                                 // too tall
      test::with_claimed_size(good, 10000, 10000),                                              // too many pixels
      test::with_claimed_size(good, 0, 16),
  };
  JpegDecoder decoder;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    RgbaImage target;
    EXPECT_THROW(decoder.decode(cases[i], target), std::runtime_error) << "case " << i;
    // Case 3 keeps its whole header and ten bytes of scan data, so its fault appears only during
    // decoding, when the target may already have storage.
    if (i != 3) {
      EXPECT_EQ(target.pixels.capacity(), 0u) << "case " << i;  // refused from the header alone
    }
    // Every failure leaves the decoder good for the next frame.
    decoder.decode(good, target);
    EXPECT_EQ(target.width, 32) << "after case " << i;
    EXPECT_EQ(target.height, 16) << "after case " << i;
  }
}

TEST(ViewerImage, AJpegLargerThanTheCallersBoundIsRefusedFromItsHeaderAlone) {
  const auto small = test::encode_jpeg(RgbaImage(64, 64));
  const auto claimed = test::with_claimed_size(small, 8192, 8192);
  JpegDecoder decoder;
  const PixelSize size = decoder.read_size(claimed);
  EXPECT_EQ(size.width, 8192);
  EXPECT_EQ(size.height, 8192);
  // Each bound is one pixel short in one dimension only, so width and height are tested apart; the
  // exact 64 x 64 below must pass.
  for (const PixelSize bound : {PixelSize{64, 63}, PixelSize{63, 64}}) {
    RgbaImage target;
    EXPECT_THROW(decoder.decode(small, target, bound), std::runtime_error);
    EXPECT_EQ(target.pixels.capacity(), 0u);
  }
  RgbaImage target;
  decoder.decode(small, target, {64, 64});
  EXPECT_EQ(target.width, 64);
}

TEST(ViewerImage, TheBufferOfALargePictureShrinksForTheSmallOnesAfterIt) {
  JpegDecoder decoder;
  RgbaImage target;
  decoder.decode(test::encode_jpeg(RgbaImage(2048, 2048)), target);
  EXPECT_GE(target.pixels.capacity(), 2048u * 2048 * 4);
  decoder.decode(test::encode_jpeg(RgbaImage(128, 128)), target);
  // 128 x 128 x 4 is 65536 bytes, so at most 131072 may remain of the 16 MiB the large picture
  // needed.
  EXPECT_LE(target.pixels.capacity(), 2u * 128 * 128 * 4);
  // Near the same size the storage is reused as it is.
  const auto* storage = target.pixels.data();
  // 120 x 120 needs 57600 bytes, which fits in the storage already held, so the address must not
  // change.
  decoder.decode(test::encode_jpeg(RgbaImage(120, 120)), target);
  EXPECT_EQ(target.pixels.data(), storage);
}

TEST(ViewerImage, CorruptScanDataIsRefused) {
  const RgbaImage original = test::cell_image(64, 64, 8, 8, [](int c, int r) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(c * 30), static_cast<std::uint8_t>(r * 30), 99};
  });
  const auto jpeg = test::with_corrupt_scan(test::encode_jpeg(original));
  JpegDecoder decoder;
  RgbaImage target;
  EXPECT_THROW(decoder.decode(jpeg, target), std::runtime_error);
}

}  // namespace
}  // namespace zuva
