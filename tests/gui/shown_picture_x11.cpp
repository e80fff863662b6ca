/*
 * Reads a widget's pixels back from the X server as opaque RGBA. shown_picture lets Tk draw,
 * fetches the area under an error handler of its own, and has channel convert each colour by the
 * image's masks, so 16-bit and 24-bit screens both work. The other functions clear the view
 * beforehand and count attached shared memory.
 */
#include "shown_picture.hpp"

#include <bit>
#include <fstream>
#include <stdexcept>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <tk.h>

namespace zuva::test {
namespace {

// Scales a colour to 0..255 by the width of its mask. A 5-bit 16 becomes 16 * 255 / 31 = 131 and
// 31 becomes 255; wider ones keep their top 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> std::countr_zero(mask);
  return static_cast<std::uint8_t>(bits >= 8 ? value >> (bits - 8) : value * 255 / ((1UL << bits) - 1));
}

int note_error(ClientData failed, XErrorEvent*) {
  *static_cast<bool*>(failed) = true;
  return 0;
}

}  // namespace

RgbaImage shown_picture(Tk& tk, const std::string& widget, const PixelArea& area) {
  tk.call({"update", "idletasks"});
  Tk_Window window = Tk_NameToWindow(tk.interp(), widget.c_str(), Tk_MainWindow(tk.interp()));
  if (window == nullptr) throw std::runtime_error("No window " + widget);
  Display* display = Tk_Display(window);
  XSync(display, False);
  // A window that has just changed size may be smaller than the picture meant for it: empty.
  bool failed = false;
  // The -1s match every error, request and minor code. An area outside the window makes XGetImage
  // fail with BadMatch, which Xlib's default handler would answer by ending the process.
  Tk_ErrorHandler handler = Tk_CreateErrorHandler(display, -1, -1, -1, note_error, &failed);
  XImage* image = XGetImage(display, Tk_WindowId(window), area.left, area.top, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  // Errors still on their way must arrive while the handler and its flag exist.
  XSync(display, False);
  Tk_DeleteErrorHandler(handler);
  if (image == nullptr || failed) {
    if (image != nullptr) XDestroyImage(image);
    return {};
  }
  RgbaImage out(area.width, area.height);
  for (int y = 0; y < area.height; ++y) {
    std::uint8_t* p = out.row(y);
    for (int x = 0; x < area.width; ++x, p += 4) {
      const unsigned long pixel = XGetPixel(image, x, y);
      p[0] = channel(pixel, image->red_mask);
      p[1] = channel(pixel, image->green_mask);
      p[2] = channel(pixel, image->blue_mask);
      p[3] = 255;
    }
  }
  XDestroyImage(image);
  return out;
}

void keep_the_view_clear(Tk& tk) {
  tk.call({"wm", "withdraw", "."});
  Display* display = Tk_Display(Tk_MainWindow(tk.interp()));
  const int screen = DefaultScreen(display);
  XWarpPointer(display, None, RootWindow(display, screen), 0, 0, 0, 0, DisplayWidth(display, screen) - 1,
               DisplayHeight(display, screen) - 1);
  XSync(display, False);
}

int attached_segments() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) count += line.find("SYSV") != std::string::npos;
  // Linux lists an attached System V segment as a mapping named /SYSV and its key.
  return count;
}

}  // namespace zuva::test
