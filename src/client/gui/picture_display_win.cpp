#include "client/gui/picture_display.hpp"

#include <windows.h>

#include <stdexcept>
#include <string>

#include "client/gui/bgra_copy.hpp"

// Tk's own way to a drawable's device context, be it a window or the pixmap a widget is drawn in
// (tkIntPlatDecls.h and tkWinInt.h of Tk 8.6, not installed; tk86.dll exports both functions).
extern "C" {
struct TkWinDCState {
  HPALETTE palette;
  int bkmode;
};
HDC TkWinGetDrawableDC(Display* display, Drawable drawable, TkWinDCState* state);
void TkWinReleaseDrawableDC(Drawable drawable, HDC dc, TkWinDCState* state);
}

namespace zuva {
namespace {

std::runtime_error failure(const std::string& what, DWORD error = GetLastError()) {
  return std::runtime_error(what + " (error " + std::to_string(error) + ")");
}

}  // namespace

// The picture is kept, converted, in a DIB section of its whole size selected into a memory DC:
// a redraw converts only the area asked for and copies it to the drawable with one BitBlt.
struct PictureDisplay::State {
  Display* display = nullptr;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ original = nullptr;  // the memory DC's own bitmap while ours is selected
  std::uint8_t* bits = nullptr;
  int width = 0, height = 0;

  ~State() {
    release_bitmap();
    if (memory != nullptr) DeleteDC(memory);
  }

  void release_bitmap() {
    if (bitmap == nullptr) return;
    SelectObject(memory, original);
    DeleteObject(bitmap);
    bitmap = nullptr;
    bits = nullptr;
  }

  void make_bitmap(int new_width, int new_height) {
    if (bitmap != nullptr && width == new_width && height == new_height) return;
    release_bitmap();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = new_width;
    info.bmiHeader.biHeight = -new_height;  // top-down rows, as the picture's
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* made_bits = nullptr;
    bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &made_bits, nullptr, 0);
    if (bitmap == nullptr) {
      throw failure("No bitmap for a " + std::to_string(new_width) + "x" + std::to_string(new_height) + " picture");
    }
    original = SelectObject(memory, bitmap);
    bits = static_cast<std::uint8_t*>(made_bits);
    width = new_width;
    height = new_height;
  }
};

PictureDisplay::PictureDisplay(Tk_Window window) : _state(std::make_unique<State>()) {
  _state->display = Tk_Display(window);
  _state->memory = CreateCompatibleDC(nullptr);
  if (_state->memory == nullptr) throw failure("CreateCompatibleDC failed");
}

PictureDisplay::~PictureDisplay() = default;

void PictureDisplay::draw(const RgbaImage& pixels, const PixelArea& area, Drawable drawable, int x, int y) {
  State& s = *_state;
  s.make_bitmap(pixels.width, pixels.height);
  // GDI may still be reading the bitmap for an earlier copy that it batched.
  GdiFlush();
  copy_as_bgra(pixels, area, s.bits, static_cast<std::size_t>(s.width) * 4);
  TkWinDCState state;
  HDC target = TkWinGetDrawableDC(s.display, drawable, &state);
  const BOOL copied = BitBlt(target, x, y, area.width, area.height, s.memory, area.left, area.top, SRCCOPY);
  const DWORD error = GetLastError();
  TkWinReleaseDrawableDC(drawable, target, &state);
  if (!copied) throw failure("BitBlt failed", error);
}

}  // namespace zuva
