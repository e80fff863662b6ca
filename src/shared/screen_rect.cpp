/*
 * Intersects two rectangles through their edges.
 */
#include "shared/screen_rect.hpp"

#include <algorithm>

namespace zuva {

ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
  const int left = std::max(a.left, b.left), top = std::max(a.top, b.top);
  const int right = std::min(a.left + a.width, b.left + b.width);
  const int bottom = std::min(a.top + a.height, b.top + b.height);
  // Disjoint spans would come out negative: 0 to 10 and 20 to 30 give 10 - 20, raised to 0.
  return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

}  // namespace zuva
