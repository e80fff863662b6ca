// A rectangle in desktop (root-window) coordinates, and its overlap with another. Plain value; any
// thread.
#pragma once

namespace zuva {

struct ScreenRect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The common part of a and b; zero width or height when they do not overlap.
ScreenRect intersect(const ScreenRect& a, const ScreenRect& b);

}  // namespace zuva
