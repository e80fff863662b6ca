// How one window puts a picture's pixels on the screen: the platform's part of the "zuvapicture"
// image type (picture_image.hpp), one per window that shows the image. GUI thread only; lives
// while Tk keeps the image's instance for that window.
#pragma once

#include <memory>

#include <tk.h>

#include "client/gui/rgba_image.hpp"

namespace zuva {

class PictureDisplay {
 public:
  explicit PictureDisplay(Tk_Window window);
  ~PictureDisplay();
  PictureDisplay(const PictureDisplay&) = delete;
  PictureDisplay& operator=(const PictureDisplay&) = delete;

  // Puts `area` of `pixels` onto the drawable (the window, or the pixmap Tk draws it in) with its
  // top-left corner at (x, y).
  void draw(const RgbaImage& pixels, const PixelArea& area, Drawable drawable, int x, int y);

 private:
  struct State;
  std::unique_ptr<State> _state;
};

}  // namespace zuva
