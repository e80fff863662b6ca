#include "client/gui/viewer_geometry.hpp"

#include <algorithm>

namespace zuva {
namespace {

// Floor division for any signs, as the mapping needs for negative wheel deltas.
int floor_div(int a, int b) {
  const int q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

Letterbox fit_image(int canvas_w, int canvas_h, int image_w, int image_h) {
  const double scale = std::min(static_cast<double>(canvas_w) / image_w, static_cast<double>(canvas_h) / image_h);
  Letterbox box;
  // At least one pixel each way: a sliver cut to nothing would leave no picture to draw or to
  // map the pointer onto.
  box.display_w = std::max(1, static_cast<int>(image_w * scale));
  box.display_h = std::max(1, static_cast<int>(image_h * scale));
  box.offset_x = floor_div(canvas_w - box.display_w, 2);
  box.offset_y = floor_div(canvas_h - box.display_h, 2);
  return box;
}

Letterbox view_placement(ViewMode mode, int canvas_w, int canvas_h, int image_w, int image_h) {
  if (mode == ViewMode::fit) return fit_image(canvas_w, canvas_h, image_w, image_h);
  return {std::max(0, floor_div(canvas_w - image_w, 2)), std::max(0, floor_div(canvas_h - image_h, 2)), image_w, image_h};
}

std::optional<HostPoint> scale_coords(const Letterbox& box, int host_w, int host_h, int canvas_x, int canvas_y) {
  const long long rel_x = static_cast<long long>(canvas_x) - box.offset_x;
  const long long rel_y = static_cast<long long>(canvas_y) - box.offset_y;
  if (rel_x < 0 || rel_y < 0 || rel_x >= box.display_w || rel_y >= box.display_h) return std::nullopt;
  // The products are exact in a double, so the quotient is the correctly rounded real one.
  return HostPoint{static_cast<int>(static_cast<double>(rel_x * host_w) / box.display_w),
                   static_cast<int>(static_cast<double>(rel_y * host_h) / box.display_h)};
}

HostPoint clamped_coords(const Letterbox& box, int host_w, int host_h, int canvas_x, int canvas_y) {
  return *scale_coords(box, host_w, host_h, std::clamp(canvas_x, box.offset_x, box.offset_x + box.display_w - 1),
                       std::clamp(canvas_y, box.offset_y, box.offset_y + box.display_h - 1));
}

int wheel_notches(int delta) { return floor_div(delta, 120); }

WindowFit fit_window(int screen_w, int screen_h, int monitor_w, int monitor_h) {
  if (monitor_w > screen_w || monitor_h > screen_h) return WindowFit{true, screen_w, screen_h, 0, 0};
  return WindowFit{false, monitor_w, monitor_h, floor_div(screen_w - monitor_w, 2), floor_div(screen_h - monitor_h, 2)};
}

}  // namespace zuva
