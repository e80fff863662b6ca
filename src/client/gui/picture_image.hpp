// A Tk image of the program's own type, "zuvapicture", that shows pixels the caller keeps: Tk
// still owns the canvas that shows it, its redraws and its events, while the pixels go to the
// screen the platform's fast way (picture_display.hpp) instead of through a photo image's
// per-pixel conversion. Only what changed is redrawn. GUI thread only; the Tk object must
// outlive it.
#pragma once

#include <string>

#include "client/gui/rgba_image.hpp"
#include "client/gui/tk.hpp"

namespace zuva {

class PictureImage {
 public:
  // Creates a new image (a fresh name), 0 x 0 until show().
  explicit PictureImage(Tk& tk);
  // Deletes the image; widgets that show it show nothing from then on.
  ~PictureImage();
  PictureImage(const PictureImage&) = delete;
  PictureImage& operator=(const PictureImage&) = delete;

  // For -image options.
  const std::string& name() const { return _name; }
  // Shows `pixels` from now on, at their size, and has all of it redrawn. The image reads them
  // whenever Tk redraws it: they must stay alive until the next show() or the image's end, and
  // change only between calls of changed().
  void show(const RgbaImage& pixels);
  // Has Tk redraw, at idle, the area of the shown pixels that changed.
  void changed(const PixelArea& area);

  struct Model;  // the image's state that Tk's procedures see

 private:
  Tk& _tk;
  std::string _name;
  Model* _model;  // null once a script deleted the image
};

}  // namespace zuva
