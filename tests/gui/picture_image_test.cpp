// The "zuvapicture" image type as the screen shows it, read back from the X server on Linux and
// from the window's device context on Windows (under Wine).
#include <gtest/gtest.h>

#include <string>

#include "client/gui/picture_image.hpp"
#include "client/gui/tk.hpp"
#include "picture_canvas.hpp"
#include "shown_picture.hpp"
#include "test_pictures.hpp"
#include "tk_pump.hpp"

namespace zuva {
namespace {

using test::black;
using test::busy;
using test::CanvasWindow;
using test::fill;
using test::part;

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

}  // namespace
}  // namespace zuva
