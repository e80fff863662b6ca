// The "zuvapicture" image type on a real Xvfb: what the screen shows, read back from the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "client/gui/picture_image.hpp"
#include "client/gui/tk.hpp"
#include "gui_test_support.hpp"
#include "shown_picture.hpp"
#include "support/stderr_capture.hpp"
#include "support/xvfb.hpp"

namespace zuva {
namespace {

// Detail everywhere and no pure black, which is the canvas's background.
RgbaImage busy(int width, int height, int seed) {
  RgbaImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.row(y) + 4 * x;
      p[0] = static_cast<std::uint8_t>(10 + (x * 7 + y * 3 + seed) % 240);
      p[1] = static_cast<std::uint8_t>(10 + (x * y + seed * 5) % 240);
      p[2] = static_cast<std::uint8_t>(10 + (x + y * 11 + seed * 3) % 240);
      p[3] = 255;
    }
  }
  return image;
}

RgbaImage part(const RgbaImage& image, const PixelArea& area) {
  RgbaImage out(area.width, area.height);
  for (int y = 0; y < area.height; ++y) {
    std::copy_n(image.row(area.top + y) + 4 * area.left, 4 * area.width, out.row(y));
  }
  return out;
}

// The canvas's background.
RgbaImage black(int width, int height) {
  RgbaImage image(width, height);
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  return image;
}

void fill(RgbaImage& image, const PixelArea& area, std::uint8_t red) {
  for (int y = area.top; y < area.top + area.height; ++y) {
    for (int x = area.left; x < area.left + area.width; ++x) {
      std::uint8_t* p = image.row(y) + 4 * x;
      p[0] = red, p[1] = 200, p[2] = 40;
    }
  }
}

// A canvas in a window of its own at the screen's corner, showing nothing yet.
struct CanvasWindow {
  Tk& tk;
  std::string window = tk.fresh_path(".pictures");
  std::string canvas = window + ".c";

  explicit CanvasWindow(Tk& tk_) : tk(tk_) {
    test::keep_the_view_clear(tk);
    tk.call({"toplevel", window});
    tk.call({"wm", "geometry", window, "400x300+0+0"});
    tk.call({"canvas", canvas, "-background", "black", "-highlightthickness", 0});
    tk.call({"pack", canvas, "-fill", "both", "-expand", 1});
    EXPECT_TRUE(test::pump_until([&] { return tk.call({"winfo", "width", canvas}) == "400"; }));
  }
  void show(const PictureImage& picture, int x, int y) {
    tk.call({canvas, "create", "image", x, y, "-anchor", "nw", "-image", picture.name()});
  }
  RgbaImage shown(const PixelArea& area) { return test::shown_picture(tk, canvas, area); }
  bool shows(const RgbaImage& pixels, int x, int y) {
    return test::pump_until([&] { return shown({x, y, pixels.width, pixels.height}).pixels == pixels.pixels; },
                            std::chrono::seconds(5));
  }
};

class PictureImageTest : public ::testing::Test {
 protected:
  Tk tk;
};

TEST_F(PictureImageTest, ShowsThePixelsExactlyAndAgainAfterBeingUncovered) {
  CanvasWindow view(tk);
  PictureImage picture(tk);
  EXPECT_EQ(tk.call({"image", "type", picture.name()}), "zuvapicture");
  const RgbaImage pixels = busy(300, 200, 1);
  picture.show(pixels);
  EXPECT_EQ(tk.call({"image", "width", picture.name()}), "300");
  EXPECT_EQ(tk.call({"image", "height", picture.name()}), "200");
  view.show(picture, 10, 20);
  ASSERT_TRUE(view.shows(pixels, 10, 20));
  EXPECT_TRUE(view.shows(black(10, 200), 0, 20)) << "beside it the canvas is as it was";

  // Another window over it, then gone: the server exposes the canvas and Tk redraws the image.
  const std::string cover = tk.fresh_path(".cover");
  tk.call({"toplevel", cover, "-background", "white"});
  tk.call({"wm", "overrideredirect", cover, 1});
  tk.call({"wm", "geometry", cover, "200x100+50+50"});
  ASSERT_TRUE(test::pump_until([&] {
    return test::shown_picture(tk, cover, {10, 10, 1, 1}).pixels == std::vector<std::uint8_t>{255, 255, 255, 255};
  }));
  tk.call({"destroy", cover});
  EXPECT_TRUE(view.shows(pixels, 10, 20));
}

TEST_F(PictureImageTest, OnlyTheChangedRectanglesArePut) {
  CanvasWindow view(tk);
  PictureImage picture(tk);
  RgbaImage pixels = busy(300, 200, 2);
  picture.show(pixels);
  view.show(picture, 0, 0);
  ASSERT_TRUE(view.shows(pixels, 0, 0));
  const RgbaImage before = pixels;
  // Changed in three places; the middle one is not reported, as if the owner forgot it.
  const PixelArea first{5, 5, 40, 30}, unreported{120, 80, 50, 40}, second{250, 160, 50, 40};
  fill(pixels, first, 100);
  fill(pixels, unreported, 150);
  fill(pixels, second, 200);
  // Each change drawn before the next is reported: Tk's canvas would otherwise redraw the box
  // around both.
  picture.changed(first);
  tk.call({"update", "idletasks"});
  picture.changed(second);
  ASSERT_TRUE(view.shows(part(pixels, first), first.left, first.top));
  ASSERT_TRUE(view.shows(part(pixels, second), second.left, second.top));
  EXPECT_EQ(view.shown(unreported).pixels, part(before, unreported).pixels);
  EXPECT_EQ(view.shown({0, 50, 300, 30}).pixels, part(before, {0, 50, 300, 30}).pixels);
  // Reported late: now it shows.
  picture.changed(unreported);
  EXPECT_TRUE(view.shows(pixels, 0, 0));
}

TEST_F(PictureImageTest, ANewSizeIsShownWholeAndWhatItNoLongerCoversIsBackground) {
  CanvasWindow view(tk);
  PictureImage picture(tk);
  const RgbaImage large = busy(320, 240, 3), small = busy(120, 80, 4);
  picture.show(large);
  view.show(picture, 0, 0);
  ASSERT_TRUE(view.shows(large, 0, 0));
  picture.show(small);
  EXPECT_EQ(tk.call({"image", "width", picture.name()}), "120");
  ASSERT_TRUE(view.shows(small, 0, 0));
  EXPECT_TRUE(view.shows(black(200, 160), 120, 80));
  picture.show(large);
  EXPECT_TRUE(view.shows(large, 0, 0));
}

TEST_F(PictureImageTest, ItsWindowCanGoFirstAndAScriptCanDeleteIt) {
  const int segments = test::attached_segments();
  const RgbaImage pixels = busy(200, 150, 5);
  std::optional<PictureImage> picture(std::in_place, tk);
  picture->show(pixels);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    CanvasWindow view(tk);
    view.show(*picture, 0, 0);
    ASSERT_TRUE(view.shows(pixels, 0, 0));
    EXPECT_EQ(test::attached_segments(), segments + 1) << "the server takes the pixels from shared memory";
    tk.call({"destroy", view.window});
    EXPECT_EQ(test::attached_segments(), segments) << "the window's shared memory went with it";
    // Nothing shows it now: changes are noted and cost nothing.
    picture->changed({0, 0, 10, 10});
    picture->show(pixels);
    tk.call({"update"});
  }
  picture.reset();
  EXPECT_EQ(tk.call({"image", "names"}).find("zuvapicture"), std::string::npos);

  // A script deletes the image under a window that shows it: the window shows nothing, and the
  // owner's calls do nothing from then on.
  picture.emplace(tk);
  CanvasWindow view(tk);
  picture->show(pixels);
  view.show(*picture, 0, 0);
  ASSERT_TRUE(view.shows(pixels, 0, 0));
  tk.call({"image", "delete", picture->name()});
  EXPECT_EQ(test::attached_segments(), segments);
  picture->show(pixels);
  picture->changed({0, 0, 10, 10});
  picture.reset();
  tk.call({"update"});
}

// A server without shared memory, as one across the network is, and one of 16-bit colour.
TEST(PictureImageServers, OtherServersGetThePixelsOverTheConnection) {
  struct Case {
    const char* what;
    const char* screen;
    std::vector<std::string> options;
    int tolerance;
    const char* logged;
  };
  const Case cases[] = {
      {"no MIT-SHM", "640x480x24", {"-extension", "MIT-SHM"}, 0, "The X server has no MIT-SHM"},
      {"16-bit colour", "640x480x16", {}, 8, nullptr},
  };
  // All servers live to the end: Tk keeps its connections open, and a new server under a freed
  // display number would meet the old, broken one.
  std::vector<std::unique_ptr<test::XvfbDisplay>> servers;
  const std::string own_display = std::getenv("DISPLAY");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    servers.push_back(std::make_unique<test::XvfbDisplay>(c.screen, c.options));
    servers.back()->make_default();
    {
      test::StderrCapture log;
      Tk tk;
      CanvasWindow view(tk);
      PictureImage picture(tk);
      const RgbaImage pixels = busy(250, 180, 6);
      picture.show(pixels);
      view.show(picture, 3, 4);
      const auto close_enough = [&] {
        const RgbaImage shown = view.shown({3, 4, 250, 180});
        if (shown.pixels.size() != pixels.pixels.size()) return false;
        for (std::size_t i = 0; i < shown.pixels.size(); ++i) {
          if (std::abs(shown.pixels[i] - pixels.pixels[i]) > c.tolerance) return false;
        }
        return true;
      };
      EXPECT_TRUE(test::pump_until(close_enough));
      if (c.logged != nullptr) {
        EXPECT_EQ(log.count(c.logged), 1u) << log.text();
      }
    }
    setenv("DISPLAY", own_display.c_str(), 1);
  }
}

}  // namespace
}  // namespace zuva
