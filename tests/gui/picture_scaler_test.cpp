#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "area_mean.hpp"
#include "client/gui/picture_scaler.hpp"

namespace zuva {
namespace {

RgbaImage pattern(int width, int height, const std::function<std::uint8_t(int x, int y, int channel)>& value) {
  RgbaImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < 4; ++k) image.row(y)[4 * x + k] = value(x, y, k);
    }
  }
  return image;
}

// Varied detail in every channel, alpha included.
RgbaImage busy(int width, int height) {
  return pattern(width, height, [](int x, int y, int k) {
    return static_cast<std::uint8_t>((x * 37 + y * 91 + k * 53 + (x * y) % 17 * 11) % 256);
  });
}

struct Sizes {
  int source_w, source_h, target_w, target_h;
};
const Sizes SIZES[] = {{1920, 1080, 1280, 720}, {1920, 1080, 1366, 768}, {3840, 2160, 1280, 720}, {320, 240, 203, 152},
                       {97, 61, 13, 7},         {100, 50, 400, 200},     {5, 3, 17, 11},          {7, 1, 2, 1},
                       {64, 64, 64, 32}};

TEST(PictureScaler, EachPixelIsTheMeanOfTheSourceAreaItCovers) {
  for (const auto& c : SIZES) {
    if (c.source_w * c.source_h > 400 * 400) continue;  // the reference is slow; large sizes below
    SCOPED_TRACE(::testing::Message() << c.source_w << "x" << c.source_h << " to " << c.target_w << "x" << c.target_h);
    const RgbaImage source = busy(c.source_w, c.source_h);
    RgbaImage target;
    PictureScaler().scale(source, c.target_w, c.target_h, target);
    ASSERT_EQ(target.width, c.target_w);
    ASSERT_EQ(target.height, c.target_h);
    ASSERT_EQ(target.pixels.size(), static_cast<std::size_t>(c.target_w) * c.target_h * 4);
    const std::vector<double> expected = test::area_mean(source, c.target_w, c.target_h);
    double worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(target.pixels[i] - expected[i]));
    // Weights in 1/256 and two roundings: at most about a level and a half from the exact mean.
    EXPECT_LE(worst, 1.6);
  }
}

TEST(PictureScaler, FlatColourStaysExactAndTheTargetIsReused) {
  PictureScaler scaler;
  RgbaImage target;
  for (const auto& c : SIZES) {
    const RgbaImage flat = pattern(c.source_w, c.source_h, [](int, int, int k) { return std::uint8_t(k == 3 ? 255 : 17 + 80 * k); });
    scaler.scale(flat, c.target_w, c.target_h, target);
    for (std::size_t i = 0; i < target.pixels.size(); ++i) ASSERT_EQ(target.pixels[i], flat.pixels[i % 4]) << i;
  }
  scaler.scale(busy(40, 40), 20, 20, target);
  const auto* storage = target.pixels.data();
  scaler.scale(busy(40, 40), 10, 20, target);
  EXPECT_EQ(target.pixels.data(), storage);  // shrinking keeps the buffer
  scaler.scale(busy(40, 40), 0, 5, target);
  EXPECT_EQ(target.width, 0);
  EXPECT_TRUE(target.pixels.empty());
  scaler.scale(RgbaImage(), 10, 5, target);
  EXPECT_TRUE(target.pixels.empty());
}

// Fine detail as text has it, in one-pixel strokes, dots and checkers: scaled down, every mark
// stays visible and the picture keeps its mean. Sampling (nearest neighbour) fails the same checks.
TEST(PictureScaler, OnePixelDetailStaysVisibleAndTheMeanStays) {
  struct Case {
    const char* what;
    Sizes sizes;
    std::function<bool(int x, int y)> dark;  // the marks: black on white
    int mark_w, mark_h, step_x, step_y;      // where the marks are
  };
  const Case cases[] = {
      {"horizontal strokes", {1920, 1080, 1280, 720}, [](int, int y) { return y % 7 == 3; }, 1920, 1, 1920, 7},
      {"vertical strokes", {1920, 1080, 1366, 768}, [](int x, int) { return x % 5 == 1; }, 1, 1080, 5, 1080},
      {"accent dots", {3840, 2160, 1280, 720}, [](int x, int y) { return x % 11 == 4 && y % 13 == 6; }, 1, 1, 11, 13},
      {"checkerboard", {1920, 1080, 960, 540}, [](int x, int y) { return (x + y) % 2 == 0; }, 1, 1, 2, 2},
  };
  const auto mean = [](const RgbaImage& image) {
    double sum = 0;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) sum += image.pixels[i];
    return sum / (image.pixels.size() / 4);
  };
  // The darkest target pixel over each mark's area, at most this much from white: seen.
  const auto marks_seen = [](const Case& c, const RgbaImage& source, const RgbaImage& target) {
    const double sx = static_cast<double>(source.width) / target.width, sy = static_cast<double>(source.height) / target.height;
    for (int y0 = 0; y0 + c.step_y <= source.height; y0 += c.step_y) {
      for (int x0 = 0; x0 + c.step_x <= source.width; x0 += c.step_x) {
        int x = x0, y = y0;
        while (!c.dark(x, y)) {  // the mark in this step's cell
          if (++x == x0 + c.step_x) x = x0, ++y;
        }
        int darkest = 255;
        // The target pixels the mark falls in, partly or wholly.
        for (int ty = static_cast<int>(y / sy); ty < std::ceil((y + c.mark_h) / sy); ++ty) {
          for (int tx = static_cast<int>(x / sx); tx < std::ceil((x + c.mark_w) / sx); ++tx) {
            darkest = std::min<int>(darkest, target.row(ty)[4 * tx]);
          }
        }
        // A mark covering a ninth of a target pixel darkens it by 28 levels.
        if (darkest > 255 - 25) return false;
      }
    }
    return true;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& s = c.sizes;
    const RgbaImage source = pattern(s.source_w, s.source_h, [&](int x, int y, int k) {
      return static_cast<std::uint8_t>(k == 3 || !c.dark(x, y) ? 255 : 0);
    });
    RgbaImage scaled;
    PictureScaler().scale(source, s.target_w, s.target_h, scaled);
    EXPECT_NEAR(mean(scaled), mean(source), 1.0);
    EXPECT_TRUE(marks_seen(c, source, scaled));
    const RgbaImage sampled = test::sampled(source, s.target_w, s.target_h);
    EXPECT_FALSE(marks_seen(c, source, sampled) && std::abs(mean(sampled) - mean(source)) <= 1.0)
        << "the checks must tell sampling apart";
  }
}

TEST(PictureScaler, AChangedRectangleIsScaledAgainExactlyAsAWholeFrame) {
  struct Case {
    Sizes sizes;
    PixelArea changed;
  };
  const Case cases[] = {
      {{1920, 1080, 1280, 720}, {100, 200, 300, 40}}, {{1920, 1080, 1366, 768}, {1, 1, 1, 1}},
      {{1920, 1080, 1366, 768}, {1919, 1079, 1, 1}},  {{1920, 1080, 1366, 768}, {0, 0, 1920, 1080}},
      {{320, 240, 700, 525}, {3, 101, 7, 13}},        {{320, 240, 203, 152}, {101, 33, 45, 61}},
      {{97, 61, 13, 7}, {96, 0, 1, 61}},
  };
  for (const auto& c : cases) {
    const auto& s = c.sizes;
    SCOPED_TRACE(::testing::Message() << s.target_w << " wide, at " << c.changed.left << "," << c.changed.top);
    RgbaImage source = busy(s.source_w, s.source_h);
    PictureScaler scaler;
    RgbaImage shown;
    scaler.scale(source, s.target_w, s.target_h, shown);
    for (int y = c.changed.top; y < c.changed.top + c.changed.height; ++y) {
      for (int x = c.changed.left; x < c.changed.left + c.changed.width; ++x) {
        for (int k = 0; k < 4; ++k) source.row(y)[4 * x + k] = static_cast<std::uint8_t>(255 - source.row(y)[4 * x + k]);
      }
    }
    const RgbaImage before = shown;
    const PixelArea redone = scaler.scale_area(source, c.changed, shown);
    RgbaImage whole;
    PictureScaler().scale(source, s.target_w, s.target_h, whole);
    EXPECT_EQ(shown.pixels, whole.pixels);
    // Nothing outside the rectangle it returns changed, and the rectangle is about the change's
    // scaled size, a pixel more on each side at most.
    for (int y = 0; y < s.target_h; ++y) {
      for (int x = 0; x < s.target_w; ++x) {
        const bool inside = x >= redone.left && x < redone.left + redone.width && y >= redone.top &&
                            y < redone.top + redone.height;
        if (!inside) {
          ASSERT_TRUE(std::equal(before.row(y) + 4 * x, before.row(y) + 4 * x + 4, whole.row(y) + 4 * x)) << x << "," << y;
        }
      }
    }
    EXPECT_LE(redone.width, c.changed.width * s.target_w / s.source_w + 2);
    EXPECT_LE(redone.height, c.changed.height * s.target_h / s.source_h + 2);
    EXPECT_GE(redone.width, c.changed.width * s.target_w / s.source_w);
    EXPECT_GE(redone.height, c.changed.height * s.target_h / s.source_h);
  }
}

}  // namespace
}  // namespace zuva
