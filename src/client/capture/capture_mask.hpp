// A rectangle of the desktop kept out of the host's picture: the program's own bar lies over it
// on the host's screen, and a grab of the root window cannot leave a window out. Every grab shows
// there what the last grab before the bar held (the desktop as the viewer last saw it), black
// where no grab held anything. Portable; belongs to the thread that captures.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "shared/screen_rect.hpp"

namespace zuva {

// Pixels of a grab in place: `area` is where they are on the desktop (root coordinates).
struct GrabPixels {
  std::uint8_t* data = nullptr;
  int bytes_per_line = 0;
  int bytes_per_pixel = 0;
  ScreenRect area;
};

class CaptureMask {
 public:
  // Masks `area` from now on with what `before` (a grab taken before anything covered it, or
  // nothing) holds there.
  void cover(const ScreenRect& area, const GrabPixels* before);
  void clear();
  bool active() const { return _area.has_value(); }
  // Paints the masked pixels that lie inside the grab.
  void apply(const GrabPixels& grab) const;

 private:
  std::optional<ScreenRect> _area;
  int _bytes_per_pixel = 0;
  std::vector<std::uint8_t> _kept;  // the area's pixels, row after row; black where nothing was held
};

}  // namespace zuva
