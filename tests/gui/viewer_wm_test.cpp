// The viewer window under a real window manager (openbox) with a panel at the foot of the screen:
// the picture is never under the frame or the panel, and full screen covers both.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "client/gui/viewer_window.hpp"
#include "gui_test_support.hpp"
#include "shared/screen_rect.hpp"
#include "support/process.hpp"

namespace zuva {
namespace {

constexpr int PANEL = 40;  // the panel's height, reserved at the screen's foot

bool has_root_property(const char* property, const std::string& contains) {
  return test::run_command({"xprop", "-root", property}).output.find(contains) != std::string::npos;
}

class ViewerUnderWindowManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window_manager = new test::ChildProcess({"openbox", "--sm-disable"}, "/dev/null");
    ASSERT_TRUE(test::eventually([] { return has_root_property("_NET_SUPPORTING_WM_CHECK", "window id"); },
                                 std::chrono::seconds(10)));
  }
  static void TearDownTestSuite() { delete window_manager; }

  ViewerUnderWindowManager() {
    tk.call({"wm", "withdraw", "."});
    // A panel as desktops have one: a dock that reserves the foot of the screen.
    tk.call({"toplevel", ".panel", "-background", "grey30"});
    tk.call({"wm", "attributes", ".panel", "-type", "dock"});
    tk.call({"wm", "geometry", ".panel", "1920x" + std::to_string(PANEL) + "+0+" + std::to_string(1080 - PANEL)});
    tk.call({"update"});
    const std::string wrapper = std::to_string(test::wrapper_window(tk, desk.display(), ".panel"));
    test::run_command({"xprop", "-id", wrapper, "-f", "_NET_WM_STRUT", "32c", "-set", "_NET_WM_STRUT",
                       "0, 0, 0, " + std::to_string(PANEL)});
    EXPECT_TRUE(test::pump_until([] { return has_root_property("_NET_WORKAREA", "0, 0, 1920, " + std::to_string(1080 - PANEL)); }));
    viewer = std::make_unique<ViewerWindow>(tk, [](boost::json::object) {}, [] {});
    std::istringstream children(tk.call({"winfo", "children", "."}));
    for (std::string child; children >> child;) {
      if (child.rfind(".viewer", 0) == 0) window = child;
    }
    canvas = window + ".canvas";
    // Framed by the window manager before it is fitted, as a session's window is before its host's
    // monitor list arrives.
    EXPECT_TRUE(test::pump_until([&] { return has_frame_extents(); }));
  }
  ~ViewerUnderWindowManager() override {
    viewer.reset();
    tk.call({"destroy", ".panel"});
  }

  bool has_frame_extents() {
    const std::string wrapper = std::to_string(test::wrapper_window(tk, desk.display(), window));
    return test::run_command({"xprop", "-id", wrapper, "_NET_FRAME_EXTENTS"}).output.find("=") != std::string::npos;
  }
  int info(const char* what, const std::string& widget) { return std::stoi(tk.call({"winfo", what, widget})); }
  // The canvas on the screen, settled: unchanged over a few looks at it.
  ScreenRect canvas_area() {
    ScreenRect last{-1, -1, -1, -1};
    int same = 0;
    test::pump_until([&] {
      tk.call({"update"});
      const ScreenRect now{info("rootx", canvas), info("rooty", canvas), info("width", canvas), info("height", canvas)};
      same = now == last ? same + 1 : 0;
      last = now;
      test::pump_for(std::chrono::milliseconds(50));
      return same >= 4;
    });
    return last;
  }

  Tk tk;
  test::X11Desk desk{std::getenv("DISPLAY")};
  std::unique_ptr<ViewerWindow> viewer;
  std::string window, canvas;
  static inline test::ChildProcess* window_manager = nullptr;
};

TEST_F(ViewerUnderWindowManager, ThePictureStaysInWhatTheFrameAndThePanelLeave) {
  struct Case {
    int width, height;
    bool whole_size;  // shown pixel for pixel: the canvas has the monitor's size
  };
  // As large as the screen; fitting the screen but not beside the frame, toolbar and panel; small.
  const Case cases[] = {{1920, 1080, false}, {1900, 1000, false}, {800, 600, true}, {1280, 720, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    viewer->set_host_monitor_size(c.width, c.height);
    const ScreenRect area = canvas_area();
    EXPECT_GE(area.left, 0);
    EXPECT_GT(area.top, 0) << "below the title bar and the toolbar";
    EXPECT_LE(area.left + area.width, 1920);
    EXPECT_LE(area.top + area.height, 1080 - PANEL) << "above the panel";
    if (c.whole_size) {
      EXPECT_EQ(area.width, c.width);
      EXPECT_EQ(area.height, c.height);
    } else {
      EXPECT_GT(area.width * area.height, 1500 * 800) << "maximised: most of the screen";
    }
    // The frame with its title bar is on the screen as well.
    EXPECT_GE(std::stoi(tk.call({"lindex", tk.call({"split", tk.call({"wm", "geometry", window}), "+"}), 2})), 0);
  }
}

TEST_F(ViewerUnderWindowManager, FullScreenCoversFrameAndPanel) {
  viewer->set_host_monitor_size(1920, 1080);
  canvas_area();
  tk.call({window + ".toolbar.full", "invoke"});
  EXPECT_EQ(canvas_area(), (ScreenRect{0, 0, 1920, 1080}));
  EXPECT_EQ(tk.call({"winfo", "ismapped", window + ".toolbar"}), "0");
  tk.call({window + ".toolbar.full", "invoke"});
  const ScreenRect back = canvas_area();
  EXPECT_LE(back.top + back.height, 1080 - PANEL);
  EXPECT_EQ(tk.call({"winfo", "ismapped", window + ".toolbar"}), "1");
}

}  // namespace
}  // namespace zuva
