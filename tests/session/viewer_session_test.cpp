// The viewer session with a real Tk interpreter on Xvfb, driven by plain calls: the test thread is
// both the network thread and the GUI thread, and runs what the session posts when it chooses to.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "client/gui/photo.hpp"
#include "client/gui/tk.hpp"
#include "gui/gui_test_support.hpp"
#include "session/viewer_session.hpp"
#include "viewer_test_jpeg.hpp"

namespace zuva {
namespace {

FrameMessage red_frame(int width, int height) {
  const RgbaImage image =
      test::cell_image(width, height, 1, 1, [](int, int) { return std::array<std::uint8_t, 3>{220, 30, 30}; });
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), test::encode_jpeg(image, 90)};
}

class ViewerSessionTest : public ::testing::Test {
 protected:
  Tk tk;
  std::deque<std::function<void()>> posted;
  std::vector<std::string> inputs;
  std::vector<int> monitor_choices;
  int disconnect_requests = 0;
  ViewerSession viewer{tk, ViewerCallbacks{
                              [this](std::function<void()> callback) { posted.push_back(std::move(callback)); },
                              [this](boost::json::object event) { inputs.push_back(boost::json::serialize(event)); },
                              [this](int index) { monitor_choices.push_back(index); },
                              [this] { ++disconnect_requests; }}};

  // What the GUI loop would do with the posted callbacks, in their order.
  void run_posted() {
    while (!posted.empty()) {
      auto callback = std::move(posted.front());
      posted.pop_front();
      callback();
    }
  }

  std::vector<std::string> viewer_windows() {
    std::istringstream children(tk.call({"winfo", "children", "."}));
    std::vector<std::string> out;
    for (std::string child; children >> child;) {
      if (child.rfind(".viewer", 0) == 0) out.push_back(child);
    }
    return out;
  }
  std::string canvas() { return viewer_windows().back() + ".canvas"; }
  int info(const char* what, const std::string& widget) { return std::stoi(tk.call({"winfo", what, widget})); }
  bool window_is(int width, int height) {
    const std::string window = viewer_windows().back();
    return test::pump_until([&] { return info("width", window) == width && info("height", window) == height; });
  }
  bool canvas_is(int width, int height) {
    return test::pump_until([&] { return info("width", canvas()) == width && info("height", canvas()) == height; });
  }
  // The size of the one image the canvas shows; 0 x 0 without one.
  std::pair<int, int> drawn_size() {
    const std::string item = tk.call({canvas(), "find", "all"});
    if (item.empty()) return {0, 0};
    const RgbaImage image = read_photo(tk, tk.call({canvas(), "itemcget", item, "-image"}));
    return {image.width, image.height};
  }
  std::vector<std::string> monitor_buttons() {
    std::vector<std::string> out;
    std::istringstream children(tk.call({"winfo", "children", viewer_windows().back()}));
    for (std::string bar; children >> bar;) {
      if (bar.find(".monitors") == std::string::npos) continue;
      std::istringstream buttons(tk.call({"winfo", "children", bar}));
      for (std::string widget; buttons >> widget;) {
        if (tk.call({"winfo", "class", widget}).find("Button") != std::string::npos) out.push_back(widget);
      }
    }
    return out;
  }
  void click(int x, int y) {
    tk.call({"event", "generate", canvas(), "<ButtonPress-1>", "-x", std::to_string(x), "-y", std::to_string(y)});
    tk.call({"event", "generate", canvas(), "<ButtonRelease-1>", "-x", std::to_string(x), "-y", std::to_string(y)});
  }
};

TEST_F(ViewerSessionTest, DrawsAFrameAndMapsAClickToTheHostMonitor) {
  viewer.start();
  run_posted();
  ASSERT_EQ(viewer_windows().size(), 1u);
  viewer.receive_monitors({{1, 0, 0, 800, 600}});
  run_posted();
  ASSERT_TRUE(canvas_is(800, 600));
  EXPECT_TRUE(monitor_buttons().empty()) << "one monitor needs no choice";

  viewer.receive_frame(red_frame(800, 600));
  ASSERT_EQ(posted.size(), 1u) << "a frame for an open window is posted";
  run_posted();
  ASSERT_TRUE(test::pump_until([&] { return drawn_size() == std::make_pair(800, 600); }));

  // Half the size on the viewer's screen: a click maps back to the host's pixels.
  tk.call({"wm", "geometry", viewer_windows().back(), "400x300"});
  ASSERT_TRUE(canvas_is(400, 300));
  ASSERT_TRUE(test::pump_until([&] { return drawn_size() == std::make_pair(400, 300); }));
  click(100, 150);
  EXPECT_EQ(inputs, std::vector<std::string>{R"({"action":"mouse_click","x":200,"y":300,"button":"left"})"});
}

TEST_F(ViewerSessionTest, WhatArrivesBeforeTheWindowIsAppliedWhenItOpens) {
  viewer.start();
  viewer.receive_monitors({{1, 0, 0, 800, 600}, {2, 800, 0, 640, 480}});
  viewer.receive_frame(red_frame(400, 100));
  viewer.receive_frame(red_frame(800, 600));
  EXPECT_EQ(posted.size(), 1u) << "only the window's creation: the list and the newest frame wait for it";
  run_posted();
  ASSERT_TRUE(window_is(800, 600));
  // The bar above the canvas takes some height: the newest frame (4:3) is drawn letterboxed.
  ASSERT_TRUE(test::pump_until([&] { return drawn_size().first > 0; }));
  const auto [drawn_width, drawn_height] = drawn_size();
  EXPECT_NEAR(drawn_width * 3, drawn_height * 4, 4) << drawn_width << "x" << drawn_height;

  const auto buttons = monitor_buttons();
  ASSERT_EQ(buttons.size(), 2u);
  tk.call({buttons[1], "invoke"});
  EXPECT_EQ(monitor_choices, std::vector<int>{2});
  EXPECT_TRUE(window_is(640, 480));
}

TEST_F(ViewerSessionTest, StopDestroysTheWindowAndTheNextSessionStartsFromTheCachedList) {
  viewer.start();
  run_posted();
  viewer.receive_monitors({{1, 0, 0, 640, 480}});
  run_posted();
  viewer.stop();
  run_posted();
  EXPECT_TRUE(viewer_windows().empty());
  viewer.receive_frame(red_frame(640, 480));
  EXPECT_TRUE(posted.empty()) << "a frame outside a session is dropped at once";

  viewer.start();
  run_posted();
  ASSERT_EQ(viewer_windows().size(), 1u);
  EXPECT_TRUE(canvas_is(640, 480));
  EXPECT_EQ(drawn_size(), std::make_pair(0, 0)) << "no frame was held across the stop";
}

TEST_F(ViewerSessionTest, ASecondStartOpensTheSessionsNewWindowAndLeavesTheOldOne) {
  viewer.start();
  run_posted();
  viewer.start();
  run_posted();
  const auto windows = viewer_windows();
  ASSERT_EQ(windows.size(), 2u);
  viewer.receive_frame(red_frame(320, 240));
  run_posted();
  ASSERT_TRUE(test::pump_until([&] { return drawn_size() != std::make_pair(0, 0); }));
  EXPECT_EQ(tk.call({windows[0] + ".canvas", "find", "all"}), "") << "frames go to the newest window only";

  // Closing either window asks to end the session.
  for (const auto& window : windows) tk.call({"eval", tk.call({"wm", "protocol", window, "WM_DELETE_WINDOW"})});
  EXPECT_EQ(disconnect_requests, 2);
}

}  // namespace
}  // namespace zuva
