/*
 * Checks, on plain rectangles without a display, the choice of a monitor for a window and the
 * window's place on it. The monitors share one coordinate space, so a place includes its monitor's
 * offset, which can be negative. The expected centred place is also what the geometry text is made
 * from.
 */
#include <gtest/gtest.h>

#include <vector>

#include "client/gui/screen_area.hpp"
#include "client/gui/wm_geometry.hpp"

namespace zuva {
namespace {

const ScreenRect LEFT{0, 0, 1920, 1080};
const ScreenRect RIGHT{1920, 0, 1920, 1080};
const ScreenRect TALL{3840, -200, 1080, 1920};  // turned on its side, reaching above the others

TEST(ScreenArea, TheMonitorHoldingAWindowIsTheOneSharingTheMostOfIt) {
  const std::vector<ScreenMonitor> monitors = {{LEFT, false}, {RIGHT, true}, {TALL, false}};
  struct Case {
    const char* name;
    ScreenRect window;
    ScreenRect expected;
  };
  // The largest overlap decides: a window from 1800 to 2300 has 120 columns on the left and 380 on
  // the right. At 1670 both have 250, and the first in the list wins. A shared edge is an overlap
  // of nothing, so the primary is taken though it is listed second.
  for (const Case& c : std::vector<Case>{
           {"inside the left one", {100, 100, 500, 500}, LEFT},
           {"more on the right", {1800, 0, 500, 500}, RIGHT},
           {"more on the left", {1600, 0, 500, 500}, LEFT},
           {"evenly over the seam: the first", {1670, 0, 500, 500}, LEFT},
           {"above the two, on the tall one", {3900, -150, 300, 100}, TALL},
           {"nowhere: the primary", {9000, 9000, 500, 500}, RIGHT},
           {"touching an edge only: the primary", {-500, 0, 500, 500}, RIGHT},
           {"an unmapped 1x1 window at the origin", {0, 0, 1, 1}, LEFT},
       }) {
    EXPECT_EQ(monitor_holding(monitors, c.window), c.expected) << c.name;
  }
}

TEST(ScreenArea, PrimaryIsTheMarkedMonitorOrTheFirst) {
  EXPECT_EQ(primary_monitor({{LEFT, false}, {RIGHT, true}}), RIGHT);
  EXPECT_EQ(primary_monitor({{RIGHT, false}, {LEFT, false}}), RIGHT);
}

TEST(ScreenArea, PlacesRoundDownAndStayOnTheirMonitor) {
  struct Case {
    ScreenRect monitor;
    int width, height;
    ScreenRect centred, top_centre;
    const char* geometry;
  };
  // Halves round down, also below zero: (1920 - 351) / 2 is 784, so left is 1920 + 784 = 2704, and
  // (400 - 501) / 2 is -51, where plain integer division would give -50.
  for (const Case& c : std::vector<Case>{
           {LEFT, 500, 500, {710, 290, 500, 500}, {710, 0, 500, 500}, "500x500+710+290"},
           {RIGHT, 351, 151, {2704, 464, 351, 151}, {2704, 0, 351, 151}, "351x151+2704+464"},
           {TALL, 350, 150, {4205, 685, 350, 150}, {4205, -200, 350, 150}, "350x150+4205+685"},
           // Larger than the monitor: it overhangs both edges, the odd pixel on the left.
           {{0, 0, 400, 300}, 501, 301, {-51, -1, 501, 301}, {-51, 0, 501, 301}, "501x301+-51+-1"},
       }) {
    SCOPED_TRACE(c.geometry);
    EXPECT_EQ(centred_on(c.monitor, c.width, c.height), c.centred);
    EXPECT_EQ(top_centre_of(c.monitor, c.width, c.height), c.top_centre);
    EXPECT_EQ(wm_geometry(c.centred.width, c.centred.height, c.centred.left, c.centred.top), c.geometry);
  }
}

}  // namespace
}  // namespace zuva
