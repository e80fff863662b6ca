// A canvas for the tests of the "zuvapicture" image type, with what it shows read back from the
// screen (shown_picture.hpp). GUI thread only.
#pragma once

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "client/gui/picture_image.hpp"
#include "client/gui/tk.hpp"
#include "shown_picture.hpp"
#include "tk_pump.hpp"

namespace zuva::test {

// A canvas in a window of its own at the screen's corner, showing nothing yet.
struct CanvasWindow {
  Tk& tk;
  std::string window = tk.fresh_path(".pictures");
  std::string canvas = window + ".c";

  explicit CanvasWindow(Tk& tk_) : tk(tk_) {
    keep_the_view_clear(tk);
    tk.call({"toplevel", window});
    tk.call({"wm", "geometry", window, "400x300+0+0"});
    tk.call({"canvas", canvas, "-background", "black", "-highlightthickness", 0});
    tk.call({"pack", canvas, "-fill", "both", "-expand", 1});
    EXPECT_TRUE(pump_until([&] { return tk.call({"winfo", "width", canvas}) == "400"; }));
  }
  void show(const PictureImage& picture, int x, int y) {
    tk.call({canvas, "create", "image", x, y, "-anchor", "nw", "-image", picture.name()});
  }
  RgbaImage shown(const PixelArea& area) { return shown_picture(tk, canvas, area); }
  bool shows(const RgbaImage& pixels, int x, int y) {
    return pump_until([&] { return shown({x, y, pixels.width, pixels.height}).pixels == pixels.pixels; },
                      std::chrono::seconds(5));
  }
};

}  // namespace zuva::test
