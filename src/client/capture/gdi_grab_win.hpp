// GDI grabs of the screen: BitBlt from the screen's device context into a top-down 32-bit DIB
// section (blue, green, red, unused: the encoder's BGRX as it is). Windows only; the thread that
// captures owns it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "client/capture/capture_mask.hpp"

namespace zuva {

class GdiGrab {
 public:
  GdiGrab();  // throws std::runtime_error when the screen cannot be opened
  ~GdiGrab();
  GdiGrab(const GdiGrab&) = delete;
  GdiGrab& operator=(const GdiGrab&) = delete;

  // The rectangle's pixels (desktop coordinates, physical pixels), valid until the next grab. A
  // failed blit (the desktop switched, the display was reset) gets new device contexts and one
  // more try; throws std::runtime_error when that fails too.
  GrabPixels grab(const ScreenRect& r);

 private:
  void _open();
  void _release();
  void _make_section(const ScreenRect& r);
  void _drop_section();
  bool _blit(const ScreenRect& r);

  HDC _screen = nullptr;  // the whole virtual desktop's
  HDC _memory = nullptr;
  HBITMAP _section = nullptr;  // selected into `_memory` while it exists
  HGDIOBJ _first_bitmap = nullptr;
  std::uint8_t* _bits = nullptr;
  int _width = 0, _height = 0;
};

}  // namespace zuva
