// The viewer's letterbox arithmetic and the mapping from canvas points to host pixels. Plain
// functions without a display; any thread.
#pragma once

#include <optional>

namespace zuva {

// Where an image is drawn on a canvas: its top-left corner and its drawn size.
struct Letterbox {
  int offset_x = 0;
  int offset_y = 0;
  int display_w = 1;
  int display_h = 1;
  bool operator==(const Letterbox&) const = default;
};

struct HostPoint {
  int x = 0;
  int y = 0;
  bool operator==(const HostPoint&) const = default;
};

// Scales the image to fit the canvas with its aspect ratio kept (enlarging as well as reducing)
// and centres it; each drawn side is at least one pixel. Sizes are positive.
Letterbox fit_image(int canvas_w, int canvas_h, int image_w, int image_h);

// How the picture is shown: scaled to fit the canvas, or pixel for pixel with the canvas scrolling.
enum class ViewMode { fit, actual_size };

// Where the image goes on the canvas in that mode: as fit_image, or at its own size, centred where
// it is smaller than the canvas and from the canvas's origin where it is larger.
Letterbox view_placement(ViewMode mode, int canvas_w, int canvas_h, int image_w, int image_h);

// The host pixel under a canvas point, or nothing when the point is outside the drawn image.
std::optional<HostPoint> scale_coords(const Letterbox& box, int host_w, int host_h, int canvas_x, int canvas_y);

// The host pixel under a canvas point, or under the nearest point of the drawn image when the
// point is outside it (a button released after a drag out of the picture).
HostPoint clamped_coords(const Letterbox& box, int host_w, int host_h, int canvas_x, int canvas_y);

// Whole wheel notches from a wheel delta of 120 per notch, rounded towards minus infinity.
int wheel_notches(int delta);

// How a window for a host monitor goes on the local screen: exactly its size, centred, or
// maximised when it does not fit.
struct WindowFit {
  bool maximised = false;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool operator==(const WindowFit&) const = default;
};
WindowFit fit_window(int screen_w, int screen_h, int monitor_w, int monitor_h);

}  // namespace zuva
