/*
 * Copies a screen rectangle into a DIB section whose memory the caller then reads directly. The
 * section is kept from grab to grab and rebuilt when the requested size changes, so a returned
 * pointer lasts no longer than its section. A blit that fails drops the GDI objects, opens them
 * anew and runs once more before an exception is thrown.
 */
#include "client/capture/gdi_grab_win.hpp"

#include "client/physical_pixels_win.hpp"
#include "client/win32_failure.hpp"
#include "shared/log.hpp"

namespace zuva {

GdiGrab::GdiGrab() { _open(); }

GdiGrab::~GdiGrab() { _release(); }

void GdiGrab::_open() {
  _screen = GetDC(nullptr);
  if (!_screen) throw_last_error("Cannot open the screen for capture");
  _memory = CreateCompatibleDC(_screen);
  if (!_memory) {
    ReleaseDC(nullptr, _screen);
    _screen = nullptr;
    throw_last_error("Cannot make a device context for capture");
  }
}

void GdiGrab::_drop_section() {
  if (!_section) return;
  // A bitmap cannot be deleted while it is selected into a device context, so the original one
  // goes back in first.
  SelectObject(_memory, _first_bitmap);
  DeleteObject(_section);
  _section = nullptr;
  _bits = nullptr;
  _width = _height = 0;
}

void GdiGrab::_release() {
  // The section goes first, because dropping it still needs the memory context.
  _drop_section();
  if (_memory) DeleteDC(_memory);
  if (_screen) ReleaseDC(nullptr, _screen);
  _memory = nullptr;
  _screen = nullptr;
}

void GdiGrab::_make_section(const ScreenRect& r) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = r.width;
  info.bmiHeader.biHeight = -r.height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* address = nullptr;
  _section = CreateDIBSection(_memory, &info, DIB_RGB_COLORS, &address, nullptr, 0);
  if (!_section) throw_last_error("Cannot make the capture bitmap");
  _first_bitmap = SelectObject(_memory, _section);
  _bits = static_cast<std::uint8_t*>(address);
  _width = r.width;
  _height = r.height;
}

bool GdiGrab::_blit(const ScreenRect& r) {
  if (_section && (_width != r.width || _height != r.height)) _drop_section();
  if (!_section) _make_section(r);
  // CAPTUREBLT takes layered windows too. GdiFlush: the section's memory is read at once.
  const bool done = BitBlt(_memory, 0, 0, r.width, r.height, _screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
  GdiFlush();
  return done;
}

GrabPixels GdiGrab::grab(const ScreenRect& r) {
  const PhysicalPixels physical;
  if (!_blit(r)) {
    log_warning("Screen grab failed, opening the screen anew");
    _release();
    _open();
    if (!_blit(r)) throw_last_error("Screen grab failed");
  }
  // Rows of 32-bit pixels need no padding, so the pitch is the width times 4: 1920 pixels give
  // 7680 bytes.
  return {_bits, _width * 4, 4, r};
}

}  // namespace zuva
