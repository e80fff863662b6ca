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

#include "client/gui/jpeg_decoder.hpp"
#include "client/gui/picture_scaler.hpp"
#include "client/gui/tk.hpp"
#include "gui/gui_test_support.hpp"
#include "session/viewer_session.hpp"
#include "shared/region_update.hpp"
#include "network/network_test_support.hpp"
#include "shown_picture.hpp"
#include "support/stderr_capture.hpp"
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
  ViewerSessionTest() { test::keep_the_view_clear(tk); }

  Tk tk;
  std::deque<std::function<void()>> posted;
  std::vector<std::string> inputs;
  std::vector<int> monitor_choices;
  std::vector<std::string> acks;
  int disconnect_requests = 0;
  ViewerSession viewer{tk, ViewerCallbacks{
                              [this](std::function<void()> callback) { posted.push_back(std::move(callback)); },
                              [this](boost::json::object event) { inputs.push_back(boost::json::serialize(event)); },
                              [this](int index) { monitor_choices.push_back(index); },
                              [this] { ++disconnect_requests; },
                              [this](boost::json::object ack) { acks.push_back(boost::json::serialize(ack)); }}};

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
  // Gives the newest window's canvas this size, as a user resizing the window would: the window
  // holds the toolbar above it.
  void resize_canvas(int width, int height) {
    const std::string window = viewer_windows().back();
    const int bar = info("reqheight", window + ".toolbar");
    tk.call({"wm", "geometry", window, std::to_string(width) + "x" + std::to_string(height + bar)});
  }
  bool canvas_is(int width, int height) {
    return test::pump_until([&] { return info("width", canvas()) == width && info("height", canvas()) == height; });
  }
  // The size of the one image the canvas shows; 0 x 0 without one.
  std::pair<int, int> drawn_size() {
    const RgbaImage image = shown();
    return {image.width, image.height};
  }
  // The pixels the one image of the canvas shows on the screen; empty without one.
  RgbaImage shown() { return test::shown_item(tk, canvas()).pixels; }
  std::vector<std::string> monitor_buttons() {
    std::vector<std::string> out;
    std::istringstream buttons(tk.call({"winfo", "children", viewer_windows().back() + ".toolbar.monitors"}));
    for (std::string widget; buttons >> widget;) out.push_back(widget);
    return out;
  }
  void click(int x, int y) {
    tk.call({"event", "generate", canvas(), "<ButtonPress-1>", "-x", std::to_string(x), "-y", std::to_string(y)});
    tk.call({"event", "generate", canvas(), "<ButtonRelease-1>", "-x", std::to_string(x), "-y", std::to_string(y)});
  }
};

TEST_F(ViewerSessionTest, DrawsAFrameAndMapsAClickToTheHostMonitor) {
  viewer.start("42");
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
  resize_canvas(400, 300);
  ASSERT_TRUE(canvas_is(400, 300));
  ASSERT_TRUE(test::pump_until([&] { return drawn_size() == std::make_pair(400, 300); }));
  click(100, 150);
  EXPECT_EQ(inputs, std::vector<std::string>{R"({"action":"mouse_click","x":200,"y":300,"button":"left"})"});
}

TEST_F(ViewerSessionTest, WhatArrivesBeforeTheWindowIsAppliedWhenItOpens) {
  viewer.start("42");
  viewer.receive_monitors({{1, 0, 0, 800, 600}, {2, 800, 0, 640, 480}});
  viewer.receive_frame(red_frame(400, 100));
  viewer.receive_frame(red_frame(800, 600));
  EXPECT_EQ(posted.size(), 1u) << "only the window's creation: the list and the newest frame wait for it";
  run_posted();
  // The window holds the toolbar above a canvas of the first monitor's size; the newest frame is
  // drawn pixel for pixel.
  ASSERT_TRUE(canvas_is(800, 600));
  ASSERT_TRUE(test::pump_until([&] { return drawn_size() == std::make_pair(800, 600); }));
  const std::string window = viewer_windows().back();
  EXPECT_EQ(tk.call({"wm", "title", window}), "ZUVA Remote – 42");

  const auto pressed = [&] {
    std::vector<std::string> out;
    for (const auto& b : monitor_buttons()) {
      if (tk.call({b, "instate", "selected"}) == "1") out.push_back(tk.call({b, "cget", "-text"}));
    }
    return out;
  };
  ASSERT_EQ(monitor_buttons().size(), 2u);
  EXPECT_EQ(pressed(), std::vector<std::string>{"Monitor 1"});
  tk.call({monitor_buttons()[1], "invoke"});
  EXPECT_EQ(monitor_choices, std::vector<int>{2});
  EXPECT_TRUE(canvas_is(640, 480));
  EXPECT_EQ(pressed(), std::vector<std::string>{"Monitor 2"});
  // A new list replaces the buttons and keeps the current monitor pressed; one the host no longer
  // has gives way to its first.
  viewer.receive_monitors({{1, 0, 0, 800, 600}, {2, 800, 0, 640, 480}, {3, 1440, 0, 320, 200}});
  run_posted();
  ASSERT_EQ(monitor_buttons().size(), 3u);
  EXPECT_EQ(pressed(), std::vector<std::string>{"Monitor 2"});
  viewer.receive_monitors({{1, 0, 0, 800, 600}, {3, 800, 0, 320, 200}});
  run_posted();
  ASSERT_EQ(monitor_buttons().size(), 2u);
  EXPECT_EQ(pressed(), std::vector<std::string>{"Monitor 1"});
  EXPECT_TRUE(canvas_is(800, 600));
  // The next session starts on the first monitor again, in a window named after its partner.
  viewer.stop();
  viewer.start("77");
  run_posted();
  EXPECT_EQ(tk.call({"wm", "title", viewer_windows().back()}), "ZUVA Remote – 77");
  EXPECT_EQ(pressed(), std::vector<std::string>{"Monitor 1"});
}

TEST_F(ViewerSessionTest, StopDestroysTheWindowAndTheNextSessionStartsFromTheCachedList) {
  viewer.start("42");
  run_posted();
  viewer.receive_monitors({{1, 0, 0, 640, 480}});
  run_posted();
  viewer.stop();
  run_posted();
  EXPECT_TRUE(viewer_windows().empty());
  viewer.receive_frame(red_frame(640, 480));
  EXPECT_TRUE(posted.empty()) << "a frame outside a session is dropped at once";

  viewer.start("42");
  run_posted();
  ASSERT_EQ(viewer_windows().size(), 1u);
  EXPECT_TRUE(canvas_is(640, 480));
  EXPECT_EQ(drawn_size(), std::make_pair(0, 0)) << "no frame was held across the stop";
}

TEST_F(ViewerSessionTest, ASecondStartReplacesTheWindowAndUnbindsTheOldOne) {
  viewer.start("42");
  viewer.receive_monitors({{1, 0, 0, 320, 240}});
  run_posted();
  const auto first = viewer_windows();
  ASSERT_EQ(first.size(), 1u);
  viewer.receive_frame(red_frame(320, 240));
  run_posted();
  // The old window's close command, as the window manager would call it after the replacement.
  const std::string old_close = tk.call({"wm", "protocol", first[0], "WM_DELETE_WINDOW"});
  const std::string old_motion = tk.call({"bind", first[0] + ".canvas", "<Motion>"});
  ASSERT_FALSE(old_motion.empty());

  viewer.start("42");
  run_posted();
  const auto second = viewer_windows();
  ASSERT_EQ(second.size(), 1u) << "the earlier window is destroyed";
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(drawn_size(), std::make_pair(0, 0)) << "the earlier session's picture is not the new one's";
  // Neither its close nor its input commands exist any more: nothing of it reaches the new host.
  EXPECT_THROW(tk.call({"eval", old_close}), std::runtime_error);
  const std::string motion_command = old_motion.substr(0, old_motion.find(' '));
  EXPECT_EQ(tk.call({"info", "commands", motion_command}), "");
  EXPECT_EQ(disconnect_requests, 0);

  viewer.receive_frame(red_frame(320, 240));
  run_posted();
  ASSERT_TRUE(test::pump_until([&] { return drawn_size() != std::make_pair(0, 0); }));
  tk.call({"eval", tk.call({"wm", "protocol", second[0], "WM_DELETE_WINDOW"})});
  EXPECT_EQ(disconnect_requests, 1);
}

FrameMessage solid_frame(int width, int height, std::array<std::uint8_t, 3> rgb) {
  const RgbaImage image = test::cell_image(width, height, 1, 1, [&](int, int) { return rgb; });
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), test::encode_jpeg(image, 90)};
}

// The red byte of the shown picture's middle pixel.
int middle_red(const RgbaImage& image) { return image.row(image.height / 2)[4 * (image.width / 2)]; }

TEST_F(ViewerSessionTest, FramesWaitForTheGuiOneAtATimeTheNewestWinning) {
  viewer.start("42");
  viewer.receive_monitors({{1, 0, 0, 320, 240}});
  run_posted();
  ASSERT_TRUE(canvas_is(320, 240));
  // A burst while the GUI thread is busy: one drawing is queued, and it draws the newest frame.
  for (int i = 0; i < 300; ++i) viewer.receive_frame(solid_frame(320, 240, {std::uint8_t(i == 299 ? 250 : 10), 10, 10}));
  EXPECT_EQ(posted.size(), 1u);
  run_posted();
  ASSERT_TRUE(test::pump_until([&] { return drawn_size() == std::make_pair(320, 240); }));
  EXPECT_GT(middle_red(shown()), 200);
  // Drawn: the next frame is queued again.
  viewer.receive_frame(solid_frame(320, 240, {10, 10, 10}));
  EXPECT_EQ(posted.size(), 1u);
}

// Frames by the size their JPEG claims, against the host's announced monitors (a quarter more
// allowed) or, before any list, UNANNOUNCED_FRAME_SIDE.
struct FrameSizeCase {
  const char* name;
  std::vector<MonitorRecord> monitors;
  int width, height;        // encoded
  int claimed_width = 0;    // the header's, when it lies
  int claimed_height = 0;
  bool drawn;
};

TEST_F(ViewerSessionTest, AFrameLargerThanTheHostsMonitorsIsDroppedBeforeItIsQueued) {
  const std::vector<FrameSizeCase> cases{
      {"the monitor's size", {{1, 0, 0, 320, 240}}, 320, 240, 0, 0, true},
      {"within the margin", {{1, 0, 0, 320, 240}}, 400, 300, 0, 0, true},
      {"wider than the margin", {{1, 0, 0, 320, 240}}, 401, 240, 0, 0, false},
      {"the larger of two monitors", {{1, 0, 0, 320, 240}, {2, 320, 0, 1280, 720}}, 1280, 720, 0, 0, true},
      {"a header claiming 8192x8192", {{1, 0, 0, 320, 240}}, 64, 64, 8192, 8192, false},
      {"no list, the unannounced bound", {}, 4096, 8, 0, 0, true},
      {"no list, past the unannounced bound", {}, 4097, 8, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::StderrCapture log;
    ViewerSession session{tk, ViewerCallbacks{[this](std::function<void()> callback) { posted.push_back(callback); },
                                              [](boost::json::object) {}, [](int) {}, [] {},
                                              [](boost::json::object) {}}};
    session.start("42");
    if (!c.monitors.empty()) session.receive_monitors(c.monitors);
    run_posted();
    FrameMessage frame = solid_frame(c.width, c.height, {200, 10, 10});
    if (c.claimed_width != 0) frame.jpeg_data = test::with_claimed_size(frame.jpeg_data, c.claimed_width, c.claimed_height);
    session.receive_frame(std::move(frame));
    EXPECT_EQ(posted.size(), c.drawn ? 1u : 0u);
    EXPECT_EQ(log.count("is larger than the host's monitors allow"), c.drawn ? 0u : 1u) << log.text();
    session.stop();
    run_posted();
  }
}

TEST_F(ViewerSessionTest, AGracePeriodIsCountedDownOverThePictureUntilThePartnerIsBack) {
  viewer.start("42");
  run_posted();
  const std::string overlay = canvas() + ".overlay";
  const auto text = [&] { return test::widget_exists(tk, overlay) ? tk.call({overlay, "cget", "-text"}) : ""; };
  viewer.partner_away(std::chrono::seconds(2));
  run_posted();
  EXPECT_EQ(text(), "Veza sa partnerom je prekinuta, čekam… 2 s");
  EXPECT_TRUE(test::pump_until([&] { return text() == "Veza sa partnerom je prekinuta, čekam… 1 s"; }, std::chrono::seconds(3))) << text();
  EXPECT_TRUE(test::pump_until([&] { return text() == "Veza sa partnerom je prekinuta, čekam… 0 s"; }, std::chrono::seconds(3))) << text();
  viewer.partner_back();
  run_posted();
  EXPECT_FALSE(test::widget_exists(tk, overlay));

  // The own link: a plain note, also on a window that opens meanwhile; a new session starts without it.
  viewer.link_lost();
  run_posted();
  EXPECT_EQ(text(), "Ponovno povezivanje…");
  viewer.link_back();
  run_posted();
  EXPECT_FALSE(test::widget_exists(tk, overlay));
  viewer.link_lost();
  viewer.start("42");
  run_posted();
  EXPECT_FALSE(test::widget_exists(tk, canvas() + ".overlay"));
}

// Region updates: what the window shows is the frame with the updates pasted on, exactly as the
// same decoder gives them, scaled the same way as a full frame; acknowledged once drawn.
class ViewerUpdateTest : public ViewerSessionTest {
 protected:
  static constexpr int W = 320, H = 240;
  RgbaImage picture = test::cell_image(W, H, 8, 6, [](int c, int r) {
    return std::array<std::uint8_t, 3>{std::uint8_t(30 * c), std::uint8_t(40 * r), 90};
  });

  void SetUp() override {
    viewer.start("42");
    viewer.receive_monitors({{1, 0, 0, W, H}});
    run_posted();
    ASSERT_TRUE(canvas_is(W, H));
    receive_full_frame();
  }
  void receive_full_frame() {
    const auto jpeg = test::encode_jpeg(picture, 90);
    JpegDecoder().decode(jpeg, expected);
    viewer.receive_frame({W, H, jpeg});
    run_posted();
  }
  // An update of one solid rectangle; `expected` takes it as the viewer should.
  std::vector<std::uint8_t> solid_update(std::uint32_t seq, int x, int y, int w, int h, std::uint8_t red) {
    const RgbaImage part =
        test::cell_image(w, h, 1, 1, [&](int, int) { return std::array<std::uint8_t, 3>{red, 20, 20}; });
    RegionUpdate update{seq, W, H, {{std::uint32_t(x), std::uint32_t(y), std::uint32_t(w), std::uint32_t(h),
                                     test::encode_jpeg(part, 80)}}};
    RgbaImage decoded;
    JpegDecoder().decode(update.rects[0].jpeg_data, decoded);
    pending = expected;
    for (int row = 0; row < h; ++row) std::copy_n(decoded.row(row), w * 4, pending.row(y + row) + 4 * x);
    return update.to_bytes();
  }
  void expect_applied() { expected = pending; }
  // The picture the window should show at its size now.
  RgbaImage expected_on_screen() {
    const auto [w, h] = drawn_size();
    if (w == W && h == H) return expected;
    RgbaImage scaled;
    PictureScaler().scale(expected, w, h, scaled);
    return scaled;
  }

  RgbaImage expected;
  RgbaImage pending;
};

TEST_F(ViewerUpdateTest, UpdatesArePastedOnTheFrameRedrawnWhereTheyFallAndAcknowledged) {
  // At the canvas's size, then scaled down (both sides at odd ratios) and up: the redrawn part
  // is averaged as a full redraw would be.
  struct Step {
    const char* what;
    int canvas_w, canvas_h, drawn_w;
    std::uint32_t seq;
    int x, y, w, h;
  };
  const Step steps[] = {
      {"any sequence right after a frame", W, H, W, 41, 10, 20, 30, 16},
      {"at the edges", W, H, W, 42, W - 17, H - 9, 17, 9},
      {"scaled down", 203, 150, 200, 43, 101, 33, 45, 61},
      {"scaled up", 700, 500, 666, 44, 3, 101, 7, 13},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    resize_canvas(step.canvas_w, step.canvas_h);
    ASSERT_TRUE(canvas_is(step.canvas_w, step.canvas_h));
    ASSERT_TRUE(test::pump_until([&] { return drawn_size().first == step.drawn_w; }));
    const auto red = static_cast<std::uint8_t>(250 - 40 * (step.seq - 41));
    viewer.receive_update(solid_update(step.seq, step.x, step.y, step.w, step.h, red));
    run_posted();
    expect_applied();
    EXPECT_EQ(shown().pixels, expected_on_screen().pixels);
    EXPECT_EQ(acks.back(), R"({"seq":)" + std::to_string(step.seq) + "}");
  }
  EXPECT_EQ(acks.size(), 4u);
}

TEST_F(ViewerUpdateTest, ABadUpdateIsDroppedWithALogLineAndOneRequestForAFullFrame) {
  struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>()> update;
    const char* log;
  };
  const auto with = [](std::uint32_t seq, std::uint32_t sw, std::uint32_t sh, RegionRect rect) {
    return RegionUpdate{seq, sw, sh, {std::move(rect)}}.to_bytes();
  };
  const std::vector<Case> cases{
      {"malformed", [this] { auto b = solid_update(2, 0, 0, 8, 8, 200); b.pop_back(); return b; },
       "Region update dropped: malformed"},
      {"a sequence gap", [this] { return solid_update(3, 0, 0, 8, 8, 200); },
       "Region update 3 dropped: out of sequence after 1"},
      {"a repeated sequence", [this] { return solid_update(1, 0, 0, 8, 8, 200); },
       "Region update 1 dropped: out of sequence after 1"},
      {"another screen size",
       [&] { return with(2, W * 2, H, {0, 0, 8, 8, test::encode_jpeg(RgbaImage(8, 8))}); },
       "Region update 2 dropped: it is for 640x240, the picture is 320x240"},
      {"a JPEG smaller than its rectangle",
       [&] { return with(2, W, H, {0, 0, 8, 8, test::encode_jpeg(RgbaImage(4, 8))}); },
       "Region update 2 dropped: a 4x8 picture for a 8x8 rectangle"},
      // Refused from its header, before its pixels are allocated.
      {"a JPEG larger than its rectangle",
       [&] { return with(2, W, H, {0, 0, 8, 8, test::encode_jpeg(RgbaImage(16, 8))}); },
       "Region update 2 dropped: JPEG size refused: 16x8"},
      {"a corrupt JPEG",
       [&] {
         return with(2, W, H, {0, 0, 64, 64, test::with_corrupt_scan(test::encode_jpeg(RgbaImage(64, 64)))});
       },
       "Region update 2 dropped: JPEG data corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewer.stop();
    run_posted();
    acks.clear();
    test::StderrCapture log;
    viewer.start("42");
    run_posted();
    ASSERT_TRUE(canvas_is(W, H));
    receive_full_frame();
    viewer.receive_update(solid_update(1, 50, 50, 20, 20, 240));
    run_posted();
    expect_applied();
    ASSERT_TRUE(test::pump_until([&] { return shown().pixels == expected_on_screen().pixels; }));

    viewer.receive_update(c.update());
    run_posted();
    EXPECT_EQ(shown().pixels, expected_on_screen().pixels) << "the picture stays as it was";
    EXPECT_EQ(log.count(c.log), 1u) << log.text();
    // What follows waits for the full frame; the request goes out once.
    viewer.receive_update(solid_update(2, 0, 0, 8, 8, 100));
    viewer.receive_update(solid_update(3, 0, 0, 8, 8, 100));
    run_posted();
    EXPECT_EQ(shown().pixels, expected_on_screen().pixels);
    EXPECT_EQ(log.count("dropped: waiting for a full frame"), 2u);
    EXPECT_EQ(acks, (std::vector<std::string>{R"({"seq":1})", R"({"seq":1,"full_frame":true})"}));

    receive_full_frame();
    viewer.receive_update(solid_update(9, 0, 0, 8, 8, 100));
    run_posted();
    expect_applied();
    EXPECT_EQ(shown().pixels, expected_on_screen().pixels) << "a full frame starts a new sequence";
    EXPECT_EQ(acks.back(), R"({"seq":9})");
  }
}

TEST_F(ViewerUpdateTest, AFrameSupersedesTheUpdatesWaitingBeforeItAndStandsForTheirAcknowledgement) {
  viewer.receive_update(solid_update(1, 50, 50, 20, 20, 240));
  run_posted();
  expect_applied();
  acks.clear();
  // Undrawn when the next frame comes: update 2 belongs to the picture that frame replaces.
  viewer.receive_update(solid_update(2, 0, 0, 40, 40, 250));
  picture = test::cell_image(W, H, 2, 2, [](int c, int r) {
    return std::array<std::uint8_t, 3>{90, std::uint8_t(100 * c), std::uint8_t(100 * r)};
  });
  const auto jpeg = test::encode_jpeg(picture, 90);
  JpegDecoder().decode(jpeg, expected);
  viewer.receive_frame({W, H, jpeg});
  viewer.receive_update(solid_update(7, 100, 100, 16, 16, 30));
  EXPECT_EQ(posted.size(), 1u);
  run_posted();
  expect_applied();
  ASSERT_TRUE(test::pump_until([&] { return shown().pixels == expected_on_screen().pixels; }));
  EXPECT_EQ(acks, (std::vector<std::string>{R"({"seq":2})", R"({"seq":7})"}));
}

TEST_F(ViewerUpdateTest, MoreUpdatesWaitingThanAHostMaySendAreDroppedAndAFullFrameAsked) {
  test::StderrCapture log;
  acks.clear();
  for (std::uint32_t seq = 1; seq <= MAX_WAITING_UPDATES + 1; ++seq) viewer.receive_update(solid_update(seq, 0, 0, 8, 8, 50));
  run_posted();
  EXPECT_EQ(log.count("more than 16 waiting to be drawn"), 1u) << log.text();
  EXPECT_EQ(acks, std::vector<std::string>{R"({"seq":0,"full_frame":true})"});
}

TEST_F(ViewerSessionTest, AnUpdateBeforeAnyPictureOrAnyWindowAsksForAFullFrame) {
  viewer.start("42");
  viewer.receive_frame(red_frame(64, 64));
  viewer.receive_update(RegionUpdate{5, 64, 64, {{0, 0, 8, 8, {1}}}}.to_bytes());
  run_posted();
  EXPECT_EQ(acks, std::vector<std::string>{R"({"seq":0,"full_frame":true})"}) << "the held frame is outdated";

  viewer.stop();
  run_posted();
  acks.clear();
  viewer.start("42");
  run_posted();
  viewer.receive_update(RegionUpdate{5, 64, 64, {{0, 0, 8, 8, {1}}}}.to_bytes());
  run_posted();
  EXPECT_EQ(acks, std::vector<std::string>{R"({"seq":0,"full_frame":true})"}) << "no picture to paint on";

  // A full frame that does not decode asks nothing by itself (a base host knows no frame_ack); the
  // update that would paint on it does.
  acks.clear();
  viewer.receive_frame(red_frame(64, 64));
  viewer.receive_update(RegionUpdate{6, 64, 64, {{0, 0, 8, 8, test::encode_jpeg(RgbaImage(8, 8))}}}.to_bytes());
  run_posted();
  EXPECT_EQ(acks, std::vector<std::string>{R"({"seq":6})"});
  FrameMessage corrupt = red_frame(64, 64);
  corrupt.jpeg_data = test::with_corrupt_scan(corrupt.jpeg_data);
  viewer.receive_frame(corrupt);
  run_posted();
  EXPECT_EQ(acks.size(), 1u);
  viewer.receive_update(RegionUpdate{7, 64, 64, {{0, 0, 8, 8, test::encode_jpeg(RgbaImage(8, 8))}}}.to_bytes());
  run_posted();
  EXPECT_EQ(acks.back(), R"({"seq":0,"full_frame":true})");
}

}  // namespace
}  // namespace zuva
