/*
 * Checks how a monitor list is built from the desktop's and the monitors' rectangles, how an index
 * into it is accepted and turned into a capture area, and how a tracker keeps a selection while
 * the list changes. The desktop sits at index 0 of the list, so the monitors count from 1. The
 * tests share a 3840 x 1080 desktop and its two 1920 wide halves, and errors are compared by their
 * exact text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "client/capture/monitor_choice.hpp"
#include "client/capture/monitor_tracker.hpp"

namespace zuva {
namespace {

const ScreenRect DESKTOP{0, 0, 3840, 1080};
const ScreenRect LEFT{0, 0, 1920, 1080};
const ScreenRect RIGHT{1920, 0, 1920, 1080};

TEST(MonitorChoice, IndexZeroIsTheDesktopAndNoMonitorsMeansTheDesktopOnce) {
  EXPECT_EQ(platform_monitor_list(DESKTOP, {LEFT, RIGHT}), (std::vector<ScreenRect>{DESKTOP, LEFT, RIGHT}));
  // Without monitors the desktop fills index 1 as well, so there is still a monitor 1 to select.
  EXPECT_EQ(platform_monitor_list(DESKTOP, {}), (std::vector<ScreenRect>{DESKTOP, DESKTOP}));
  // The records leave out entry 0 and are numbered from 1, so a record's number equals its index
  // in the list.
  EXPECT_EQ(monitor_records(platform_monitor_list(DESKTOP, {LEFT, RIGHT})),
            (std::vector<MonitorRecord>{{1, 0, 0, 1920, 1080}, {2, 1920, 0, 1920, 1080}}));
  EXPECT_EQ(monitor_records(platform_monitor_list(DESKTOP, {})),
            (std::vector<MonitorRecord>{{1, 0, 0, 3840, 1080}}));
}

TEST(MonitorChoice, OnlyListedMonitorsCanBeSelected) {
  const auto list = platform_monitor_list(DESKTOP, {LEFT, RIGHT});
  for (const int index : {1, 2}) EXPECT_TRUE(is_selectable(index, list)) << index;
  // Index 0 is in the list but is refused, because it is the desktop; 3 is the first index past
  // this list of three entries.
  for (const int index : {0, -1, 3, 1000}) EXPECT_FALSE(is_selectable(index, list)) << index;
}

TEST(MonitorChoice, CaptureAreaIsTheMonitorClippedToTheDesktop) {
  struct Case {
    const char* name;
    ScreenRect monitor;
    ScreenRect area;
  };
  const Case cases[] = {
      {"inside", RIGHT, RIGHT},
      {"overhangs right and bottom", {3000, 500, 1920, 1080}, {3000, 500, 840, 580}},
      {"overhangs left and top", {-100, -50, 1920, 1080}, {0, 0, 1820, 1030}},
      {"larger than the desktop", {-10, -10, 5000, 2000}, DESKTOP},
  };
  for (const auto& c : cases) {
    // The case's monitor is the only one, hence index 1. Clipping at the right and bottom leaves
    // 3840 - 3000 = 840 by 1080 - 500 = 580; at the left and top the origin moves to 0 and 1920 -
    // 100 = 1820 by 1080 - 50 = 1030 remain.
    EXPECT_EQ(capture_area(platform_monitor_list(DESKTOP, {c.monitor}), 1), c.area) << c.name;
  }
}

TEST(MonitorChoice, GoneOrOffscreenMonitorsFailWithTheirReason) {
  struct Case {
    std::vector<ScreenRect> monitors;
    int index;
    const char* error;
  };
  // The empty list is asked for monitor 3, since index 1 would find the desktop there. A monitor
  // starting at x = 3840 or y = 1080 only touches the desktop's edge, so no pixel of it is left to
  // capture.
  const Case cases[] = {
      {{LEFT}, 2, "Monitor 2 is no longer present"},
      {{}, 3, "Monitor 3 is no longer present"},
      {{{3840, 0, 1920, 1080}}, 1, "The selected monitor is off the screen"},
      {{{0, 1080, 1920, 1080}}, 1, "The selected monitor is off the screen"},
  };
  for (const auto& c : cases) {
    try {
      capture_area(platform_monitor_list(DESKTOP, c.monitors), c.index);
      // Without this a call that returns normally would let the case pass unnoticed.
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  EXPECT_EQ(selected_monitor(platform_monitor_list(DESKTOP, {LEFT, RIGHT}), 2), RIGHT);
  EXPECT_THROW(selected_monitor(platform_monitor_list(DESKTOP, {LEFT}), 2), std::runtime_error);
}

// A changed desktop is reported once; a selected monitor that went away gives way to monitor 1,
// one that stays keeps its selection.
TEST(MonitorTracker, ChangesAreReportedOnceAndAGoneSelectionFallsBackToMonitorOne) {
  const auto both = platform_monitor_list(DESKTOP, {LEFT, RIGHT});
  const auto left_only = platform_monitor_list(LEFT, {LEFT});
  MonitorTracker tracker(both);
  EXPECT_EQ(tracker.take_change(), std::nullopt);
  // A refused selection returns false and leaves the earlier one, here the initial monitor 1, in
  // place.
  EXPECT_FALSE(tracker.select(3, both));
  EXPECT_EQ(tracker.selected(), 1);
  EXPECT_TRUE(tracker.select(2, both));
  EXPECT_FALSE(tracker.update(both)) << "the same list";
  EXPECT_EQ(tracker.selected(), 2);

  EXPECT_TRUE(tracker.update(left_only));
  EXPECT_EQ(tracker.selected(), 1) << "monitor 2 went away";
  EXPECT_EQ(tracker.take_change(), monitor_records(left_only));
  EXPECT_EQ(tracker.take_change(), std::nullopt) << "reported once";

  EXPECT_TRUE(tracker.update(both));
  EXPECT_TRUE(tracker.select(2, both));
  // The same monitors in another order count as a change. The selection follows the index and not
  // the rectangle: 2 is still listed, though it now means LEFT.
  EXPECT_TRUE(tracker.update(platform_monitor_list(DESKTOP, {RIGHT, LEFT})));
  EXPECT_EQ(tracker.selected(), 2) << "still on the list";
}

}  // namespace
}  // namespace zuva
