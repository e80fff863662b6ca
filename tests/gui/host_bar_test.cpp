/*
 * Drives a real HostBar and checks it from two sides: what Tk says of its widgets, and what the X
 * server, asked over a separate connection, has of its window. The parameterised test covers the
 * placement on different monitor layouts; the fixture's tests cover the click, reuse for another
 * partner, preparing before revealing, and stacking. Changes reach the screen through Tk's event
 * loop, which the tests run with update or pump_until.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/gui/host_bar.hpp"
#include "gui_test_support.hpp"
#include "support/x11_desk.hpp"

namespace zuva {
namespace {

using test::pump_until;

std::string text_of(Tk& tk, const HostBar& bar) { return tk.call({bar.window() + ".frame.text", "cget", "-text"}); }

// The bar's own outer X window, and where the X server has it.
Window outer_window(Tk& tk, Display* display, const HostBar& bar) {
  return test::wrapper_window(tk, display, bar.window());
}

// The position and width are those of the primary monitor, where the bar is expected;
// primary_right counts only with two monitors.
struct ScreenCase {
  const char* name;
  bool two_monitors, primary_right;
  int monitor_x, monitor_width;
};

class HostBarScreenTest : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(HostBarScreenTest, SaysWhoIsInControlAtTheTopCentreOfThePrimaryMonitor) {
  const auto& c = GetParam();
  // Set up before the interpreter and the desk because it changes DISPLAY, which both use to find
  // their screen; being declared first, it is also destroyed after them.
  std::unique_ptr<test::TwoMonitorDisplay> screen;
  if (c.two_monitors) screen = std::make_unique<test::TwoMonitorDisplay>(c.primary_right);
  Tk tk;
  test::X11Desk desk(std::getenv("DISPLAY"));
  HostBar bar(tk, [] {});
  EXPECT_FALSE(bar.screen_area());
  bar.show("123 456 789");
  tk.call({"update"});
  EXPECT_EQ(text_of(tk, bar), "123 456 789 upravlja ovim računarom");
  EXPECT_EQ(tk.call({bar.window() + ".frame.end", "cget", "-text"}), "Prekini");
  EXPECT_EQ(tk.call({"wm", "overrideredirect", bar.window()}), "1");
  EXPECT_EQ(tk.call({"dict", "get", tk.call({"wm", "attributes", bar.window()}), "-topmost"}), "1");

  ASSERT_TRUE(bar.screen_area());
  const ScreenRect area = *bar.screen_area();
  // What the X server shows is what the bar reports, for the capture to leave out.
  const auto real = desk.geometry(outer_window(tk, desk.display(), bar));
  EXPECT_EQ((ScreenRect{real.x, real.y, real.width, real.height}), area);
  EXPECT_EQ(area.top, 0);
  // A bar 400 wide on the right monitor would start at 1920 + (1920 - 400) / 2 = 2680.
  EXPECT_EQ(area.left, c.monitor_x + (c.monitor_width - area.width) / 2);
  EXPECT_GT(area.width, 200);
  EXPECT_LT(area.width, c.monitor_width);
  EXPECT_GE(area.left, c.monitor_x);
  EXPECT_LE(area.left + area.width, c.monitor_x + c.monitor_width);
}

INSTANTIATE_TEST_SUITE_P(Screens, HostBarScreenTest,
                         ::testing::Values(ScreenCase{"OneMonitor", false, false, 0, 1920},
                                           ScreenCase{"LeftPrimary", true, false, 0, 1920},
                                           ScreenCase{"RightPrimary", true, true, 1920, 1920}),
                         [](const auto& info) { return std::string(info.param.name); });

class HostBarTest : public ::testing::Test {
 protected:
  Tk tk;
  test::X11Desk desk{std::getenv("DISPLAY")};
  int ends = 0;
  // Declared last, so it is destroyed before the interpreter it uses and the counter its callback
  // changes.
  HostBar bar{tk, [this] { ++ends; }};
};

TEST_F(HostBarTest, PrekiniEndsTheSessionWithOneClick) {
  bar.show("42");
  test::InputSeen seen(tk);
  test::click_widget(tk, seen, bar.window() + ".frame.end");
  // click_widget returns once the release has reached the "all" binding, which by default runs
  // after the button's own, so the callback has already run.
  EXPECT_EQ(ends, 1);
  // The bar stays until the session is really over.
  EXPECT_EQ(tk.call({"winfo", "viewable", bar.window()}), "1");
}

TEST_F(HostBarTest, HidesAndShowsTheNextPartner) {
  bar.show("1");
  tk.call({"update"});
  const int short_width = bar.screen_area()->width;
  bar.hide();
  tk.call({"update"});
  EXPECT_FALSE(bar.screen_area());
  EXPECT_EQ(tk.call({"winfo", "viewable", bar.window()}), "0");
  // Tcl syntax in a partner's name must show literally; run as script, "[exit 1]" would end the
  // process.
  for (const std::string partner : {"987 654 321 000", "[exit 1]", "\"; destroy .", "$tcl_version {"}) {
    SCOPED_TRACE(partner);
    bar.show(partner);
    tk.call({"update"});
    EXPECT_EQ(text_of(tk, bar), partner + " upravlja ovim računarom");
    EXPECT_EQ(tk.call({"winfo", "viewable", bar.window()}), "1");
  }
  bar.show("987 654 321 000");
  // Read without an update in between, so the new width and centring must be known as soon as show
  // returns.
  EXPECT_GT(bar.screen_area()->width, short_width);
  EXPECT_EQ(bar.screen_area()->left, (1920 - bar.screen_area()->width) / 2);
}

TEST_F(HostBarTest, PreparedHiddenWhereItThenShows) {
  // The capture learns the area before the bar is on the screen.
  const ScreenRect area = bar.prepare("555 666 777");
  tk.call({"update"});
  EXPECT_EQ(tk.call({"winfo", "viewable", bar.window()}), "0");
  EXPECT_FALSE(bar.screen_area());
  EXPECT_EQ(text_of(tk, bar), "555 666 777 upravlja ovim računarom");
  EXPECT_EQ(tk.call({"wm", "title", bar.window()}), "555 666 777 upravlja ovim računarom");
  bar.reveal();
  tk.call({"update"});
  EXPECT_EQ(tk.call({"winfo", "viewable", bar.window()}), "1");
  EXPECT_EQ(bar.screen_area(), std::optional<ScreenRect>(area));
  const auto real = desk.geometry(outer_window(tk, desk.display(), bar));
  EXPECT_EQ((ScreenRect{real.x, real.y, real.width, real.height}), area);
}

TEST_F(HostBarTest, ComesBackOnTopOfAWindowThatCoversIt) {
  bar.show("42");
  tk.call({"update"});
  // The root's children include the wrapper, not the bar's inner window, which the search below
  // would never find.
  const Window outer = outer_window(tk, desk.display(), bar);
  const Window root = DefaultRootWindow(desk.display());
  const auto above_cover = [&](Window cover) {
    const auto stack = desk.children(root);  // bottom to top
    const auto bar_at = std::find(stack.begin(), stack.end(), outer);
    const auto cover_at = std::find(stack.begin(), stack.end(), cover);
    // A window missing from the stack counts as not above, so the polling goes on.
    return bar_at != stack.end() && cover_at != stack.end() && bar_at > cover_at;
  };
  test::RgbPicture grey{800, 200, std::vector<std::uint8_t>(800 * 200 * 3, 128)};
  const Window cover = desk.show_picture(grey, 500, 0);
  // Nothing here asks the bar to rise: it has to do so by itself while the event loop runs.
  EXPECT_TRUE(pump_until([&] { return above_cover(cover); }));
  desk.destroy_window(cover);
}

}  // namespace
}  // namespace zuva
