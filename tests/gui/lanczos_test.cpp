/*
 * Compares lanczos_resize with ImageMagick's Lanczos filter and checks it on pictures whose result
 * is known beforehand. In the parameterised test a PNG, drawn here or taken from the fixtures, is
 * loaded through Tk and resized by our code while `convert` resizes the same file; compare() then
 * reduces the two results to their largest colour and alpha differences. The flat, same-size and
 * striped pictures need no second program. The fixture class holds a Tk interpreter and a
 * temporary directory for the files passed between the two resizers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "client/gui/lanczos.hpp"
#include "client/gui/photo.hpp"
#include "client/gui/tk.hpp"
#include "png_file.hpp"
#include "support/process.hpp"

namespace zuva {
namespace {

namespace fs = std::filesystem;

using test::load_png;

void save_png(Tk& tk, const RgbaImage& image, const fs::path& path) {
  // Tk does the PNG encoding, so the pixels first become a Tk photo. Tk keeps an image until it is
  // deleted by name, hence the last call.
  const std::string photo = create_photo(tk, image);
  tk.call({photo, "write", path.string(), "-format", "png"});
  tk.call({"image", "delete", photo});
}

// A logo-like picture: a disc with a colour gradient, soft edges and transparency around it.
RgbaImage synthetic_logo(int side) {
  RgbaImage image(side, side);
  const double centre = side / 2.0, radius = side * 0.4;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      std::uint8_t* p = image.row(y) + x * 4;
      const double distance = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
      p[0] = static_cast<std::uint8_t>(x * 255 / side);
      p[1] = static_cast<std::uint8_t>(y * 255 / side);
      // Leaps at powers of two put hard edges into the smooth picture: at y = 127 the value is 0
      // for x = 127 and 255 for x = 128.
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0xff);
      // Alpha falls by 64 per pixel, so the rim is about four pixels wide. At side 256 the radius
      // is 102.4: a distance of 98.4 clamps to 255, 100.4 gives 128 and anything past the radius
      // gives 0.
      p[3] = static_cast<std::uint8_t>(std::clamp((radius - distance) * 64.0, 0.0, 255.0));
    }
  }
  return image;
}

// ImageMagick's result at 16 bits a sample, scaled to 0..255, straight alpha.
struct PreciseImage {
  int width = 0, height = 0;
  std::vector<double> samples;
};

struct Difference {
  double colour = 0;  // largest colour difference where both are at least a little opaque
  double alpha = 0;   // largest alpha difference
};

// Our 8-bit result against the precise one: rounding alone accounts for half a step. Colours of
// nearly transparent pixels carry almost no weight and are left out.
Difference compare(const RgbaImage& ours, const PreciseImage& theirs) {
  constexpr double OPAQUE_ENOUGH = 32;
  Difference d;
  for (std::size_t i = 0; i < ours.pixels.size(); i += 4) {
    // Alpha is compared before the skip below, so transparent pixels still count for it. `theirs`
    // is indexed by our size; the caller must have checked that both hold equally many samples.
    d.alpha = std::max(d.alpha, std::abs(ours.pixels[i + 3] - theirs.samples[i + 3]));
    if (ours.pixels[i + 3] < OPAQUE_ENOUGH || theirs.samples[i + 3] < OPAQUE_ENOUGH) continue;
    for (int c = 0; c < 3; ++c) d.colour = std::max(d.colour, std::abs(ours.pixels[i + c] - theirs.samples[i + c]));
  }
  return d;
}

class LanczosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's directory.
    dir = fs::temp_directory_path() / ("zuva-lanczos-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The same PNG resized by ImageMagick, read back as raw 16-bit big-endian RGBA.
  PreciseImage imagemagick_resize(const fs::path& png, int width, int height) {
    const fs::path out = dir / "imagemagick.rgba";
    // The "!" makes ImageMagick ignore the aspect ratio. Without it 200x150 fitted into 120x120
    // would come out as 120x90.
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "!";
    const auto result = test::run_command({"convert", png.string(), "-filter", "Lanczos", "-resize", size, "-depth",
                                           "16", "-endian", "MSB", "rgba:" + out.string()});
    EXPECT_EQ(result.exit_code, 0);
    std::ifstream in(out, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PreciseImage image;
    image.width = width;
    image.height = height;
    // Two bytes, high one first, make a sample, and 65535 / 257 = 255 brings it to our scale: 0x80
    // 0x80 is 32896, which gives 128. A missing output file leaves the samples empty, which the
    // caller's size check reports.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) image.samples.push_back((bytes[i] << 8 | bytes[i + 1]) / 257.0);
    return image;
  }

  Tk tk;
  fs::path dir;
};

struct ResizeCase {
  std::string name;
  bool synthetic;  // the generated logo, else the desktop fixture
  int width, height;
};

class LanczosAgainstImageMagick : public LanczosTest, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(LanczosAgainstImageMagick, AgreesWithinRounding) {
  const auto& c = GetParam();
  fs::path source_png = fs::path(ZUVA_GUI_FIXTURES) / "desktop-crop-200x150.png";
  if (c.synthetic) {
    source_png = dir / "logo.png";
    save_png(tk, synthetic_logo(256), source_png);
  }
  // The drawn logo is read back from its file too, so both resizers start from the same saved
  // pixels.
  const RgbaImage source = load_png(tk, source_png);
  const RgbaImage ours = lanczos_resize(source, c.width, c.height);
  ASSERT_EQ(ours.width, c.width);
  ASSERT_EQ(ours.height, c.height);
  const PreciseImage theirs = imagemagick_resize(source_png, c.width, c.height);
  // This has to stop the test, because compare() would otherwise read past the end of the samples.
  ASSERT_EQ(theirs.samples.size(), ours.pixels.size());
  // Half a step for our rounding to 8 bits, and a little for ImageMagick's own 16-bit step.
  constexpr double ROUNDING = 0.5 + 1.0 / 257;
  const Difference d = compare(ours, theirs);
  EXPECT_LE(d.colour, ROUNDING);
  EXPECT_LE(d.alpha, ROUNDING);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LanczosAgainstImageMagick,
                         ::testing::Values(ResizeCase{"LogoTo120", true, 120, 120},
                                           ResizeCase{"LogoTo40", true, 40, 40},
                                           ResizeCase{"LogoUpTo300", true, 300, 300},
                                           ResizeCase{"DesktopTo120Square", false, 120, 120},
                                           ResizeCase{"DesktopTo40Square", false, 40, 40},
                                           ResizeCase{"DesktopToOddSize", false, 157, 61},
                                           ResizeCase{"DesktopUpAndDown", false, 333, 100},
                                           ResizeCase{"DesktopEnlarged", false, 420, 310}),
                         [](const auto& info) { return info.param.name; });

TEST_F(LanczosTest, FlatImagesStayFlat) {
  const std::uint8_t colours[][4] = {{78, 205, 196, 255}, {26, 26, 46, 128}, {255, 255, 255, 255}, {0, 0, 0, 255}};
  // From 64x48, the last two sizes shrink one axis while enlarging the other.
  const std::pair<int, int> sizes[] = {{120, 120}, {40, 40}, {1, 1}, {7, 300}, {513, 3}};
  for (const auto& colour : colours) {
    RgbaImage flat(64, 48);
    for (std::size_t i = 0; i < flat.pixels.size(); ++i) flat.pixels[i] = colour[i % 4];
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " alpha " + std::to_string(colour[3]));
      const RgbaImage out = lanczos_resize(flat, w, h);
      for (std::size_t i = 0; i < out.pixels.size(); ++i) ASSERT_EQ(out.pixels[i], colour[i % 4]) << "byte " << i;
    }
  }
}

TEST_F(LanczosTest, SameSizeKeepsEveryPixel) {
  const RgbaImage source = load_png(tk, fs::path(ZUVA_GUI_FIXTURES) / "desktop-crop-200x150.png");
  // The Lanczos kernel is 1 at zero and 0 at the other whole numbers, so at scale 1 each pixel
  // takes its value from itself alone.
  EXPECT_EQ(lanczos_resize(source, source.width, source.height).pixels, source.pixels);
}

TEST_F(LanczosTest, ShrinkingAveragesInsteadOfSampling) {
  // One-pixel black and white stripes: sampling would give pure black or white, an antialiased
  // filter gives the mean grey.
  RgbaImage stripes(240, 240);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 240; ++x) {
      std::uint8_t* p = stripes.row(y) + x * 4;
      p[0] = p[1] = p[2] = x % 2 ? 255 : 0;
      p[3] = 255;
    }
  }
  const RgbaImage out = lanczos_resize(stripes, 40, 40);
  // Going from 240 to 40, one result pixel spans six stripes, three black and three white, with a
  // mean of 127.5. The outer five pixels are left out, as a filter window near the border reaches
  // past the picture.
  for (int y = 5; y < 35; ++y) {
    for (int x = 5; x < 35; ++x) EXPECT_NEAR(out.row(y)[x * 4], 128, 2) << x << "," << y;
  }
}

TEST_F(LanczosTest, EmptyImageOrTargetIsRefused) {
  EXPECT_THROW(lanczos_resize(RgbaImage(), 10, 10), std::invalid_argument);
  EXPECT_THROW(lanczos_resize(RgbaImage(4, 4), 0, 10), std::invalid_argument);
}

}  // namespace
}  // namespace zuva
