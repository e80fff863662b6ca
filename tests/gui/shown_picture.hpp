// What a Tk widget shows on the screen, read back from the X server over Tk's own connection (so
// after every request Tk has sent), or on Windows from the window's device context: the test's
// view of a picture as the user sees it. GUI thread only.
#pragma once

#include <string>

#include "client/gui/rgba_image.hpp"
#include "client/gui/tk.hpp"

namespace zuva::test {

// The area of the widget's window, as opaque RGBA, once Tk's pending redraws are done; empty when
// the area is not inside the window.
RgbaImage shown_picture(Tk& tk, const std::string& widget, const PixelArea& area);

// Keeps Tk's own things off the pictures a test reads back: withdraws the root window, which
// would sit over the screen's top-left corner, and moves the pointer to the bottom-right one, so
// that no viewer takes the keyboard and lays its hint over the picture's foot.
void keep_the_view_clear(Tk& tk);

// Where and what the widget (a canvas) shows of its one image item: the item's place and the
// image's pixels on the screen; empty pixels when the canvas has no item or the image is empty.
struct ShownItem {
  int x = -1, y = -1;
  RgbaImage pixels;
};
ShownItem shown_item(Tk& tk, const std::string& canvas);

#ifndef _WIN32
// The System V shared memory segments this process has attached: one per window that shows a
// picture through MIT-SHM.
int attached_segments();
#endif

}  // namespace zuva::test
