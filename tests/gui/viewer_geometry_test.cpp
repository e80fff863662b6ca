#include <gtest/gtest.h>

#include "client/gui/viewer_geometry.hpp"
#include "client/gui/wm_geometry.hpp"

namespace zuva {
namespace {

TEST(ViewerGeometry, FitsAndCentresTheImage) {
  struct Case {
    int canvas_w, canvas_h, image_w, image_h;
    Letterbox expected;
  };
  const Case cases[] = {
      {400, 400, 100, 50, {0, 100, 400, 200}},        // enlarged, bars above and below
      {400, 400, 50, 100, {100, 0, 200, 400}},        // bars left and right
      {1280, 720, 1920, 1080, {0, 0, 1280, 720}},     // reduced, same aspect
      {1920, 1080, 3840, 2160, {0, 0, 1920, 1080}},
      {1000, 1000, 1920, 1080, {0, 219, 1000, 562}},  // 562.5 cut to 562
      {801, 600, 800, 600, {0, 0, 800, 600}},         // one spare column: offset 0 after rounding down
      {803, 600, 800, 600, {1, 0, 800, 600}},
      {49, 49, 1, 1, {0, 0, 49, 49}},
      {2, 2, 100, 1, {0, 0, 2, 1}},                   // a sliver too thin to draw is one pixel thick
      {2053, 2, 1, 8, {1026, 0, 1, 2}},               // cut to nothing across: one pixel wide
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_image(c.canvas_w, c.canvas_h, c.image_w, c.image_h), c.expected)
        << c.canvas_w << "x" << c.canvas_h << " " << c.image_w << "x" << c.image_h;
  }
}

TEST(ViewerGeometry, ActualSizeKeepsThePixelsAndCentresOnlyWhatIsSmaller) {
  struct Case {
    int canvas_w, canvas_h, image_w, image_h;
    Letterbox expected;
  };
  const Case cases[] = {
      {400, 400, 100, 50, {150, 175, 100, 50}},        // smaller: centred, never enlarged
      {1280, 720, 1920, 1080, {0, 0, 1920, 1080}},     // larger: from the origin, the canvas scrolls
      {1920, 500, 800, 1080, {560, 0, 800, 1080}},     // wider canvas, taller image
      {801, 600, 800, 600, {0, 0, 800, 600}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view_placement(ViewMode::actual_size, c.canvas_w, c.canvas_h, c.image_w, c.image_h), c.expected)
        << c.canvas_w << "x" << c.canvas_h << " " << c.image_w << "x" << c.image_h;
    EXPECT_EQ(view_placement(ViewMode::fit, c.canvas_w, c.canvas_h, c.image_w, c.image_h),
              fit_image(c.canvas_w, c.canvas_h, c.image_w, c.image_h));
  }
}

TEST(ViewerGeometry, MapsCanvasPointsToHostPixels) {
  const Letterbox box{0, 100, 400, 200};
  struct Case {
    int host_w, host_h, x, y;
    std::optional<HostPoint> expected;
  };
  const Case cases[] = {
      {100, 50, 200, 200, HostPoint{50, 25}},
      {100, 50, 200, 150, HostPoint{50, 12}},  // 12.5 cut
      {100, 50, 200, 50, std::nullopt},        // above the image
      {100, 50, 200, 99, std::nullopt},
      {100, 50, 0, 100, HostPoint{0, 0}},
      {100, 50, 399, 299, HostPoint{99, 49}},
      {100, 50, 400, 200, std::nullopt},       // right edge is outside
      {100, 50, 200, 300, std::nullopt},       // bottom edge is outside
      {100, 50, -1, 200, std::nullopt},
      {1, 1, 399, 299, HostPoint{0, 0}},       // before the host size is known
      {3840, 2160, 399, 299, HostPoint{3830, 2149}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scale_coords(box, c.host_w, c.host_h, c.x, c.y), c.expected) << c.x << "," << c.y;
  }
}

TEST(ViewerGeometry, WheelDeltasRoundTowardsMinusInfinity) {
  const std::pair<int, int> cases[] = {{120, 1}, {-120, -1}, {-60, -1}, {60, 0}, {240, 2}, {-121, -2}, {0, 0}, {119, 0}};
  for (const auto& [delta, notches] : cases) EXPECT_EQ(wheel_notches(delta), notches) << delta;
}

TEST(ViewerGeometry, FitsTheWindowOrMaximisesIt) {
  struct Case {
    int monitor_w, monitor_h;
    WindowFit expected;
  };
  const Case cases[] = {
      {800, 600, {false, 800, 600, 560, 240}},
      {1920, 1080, {false, 1920, 1080, 0, 0}},
      {1001, 601, {false, 1001, 601, 459, 239}},  // 459.5 and 239.5 rounded down
      {1921, 1080, {true, 1920, 1080, 0, 0}},
      {1920, 1081, {true, 1920, 1080, 0, 0}},
      {3840, 2160, {true, 1920, 1080, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_window(1920, 1080, c.monitor_w, c.monitor_h), c.expected) << c.monitor_w << "x" << c.monitor_h;
  }
}

// "-X" would place the window from the right edge, so an overhang must read "+-X".
TEST(WmGeometry, OverhangingWindowsKeepTheirPlusSign) {
  EXPECT_EQ(wm_geometry(500, 500, 710, 290), "500x500+710+290");
  EXPECT_EQ(wm_geometry(500, 400, -50, -1), "500x400+-50+-1");
  EXPECT_EQ(wm_geometry(1920, 1080, 0, 0), "1920x1080+0+0");
}

}  // namespace
}  // namespace zuva
