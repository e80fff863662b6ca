#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include <boost/json/serialize.hpp>

#include "client/gui/jpeg_decoder.hpp"
#include "client/gui/photo.hpp"
#include "client/gui/tk.hpp"
#include "client/gui/viewer_window.hpp"
#include "viewer_test_jpeg.hpp"

namespace zuva {
namespace {

using Colour = std::array<std::uint8_t, 3>;
constexpr Colour RED{220, 30, 30};
constexpr Colour GREEN{30, 200, 40};
constexpr Colour BLUE{30, 40, 220};

// Left half `left`, right half `right`: enough to see size, place and orientation of a frame.
FrameMessage two_colour_frame(int width, int height, Colour left, Colour right) {
  const RgbaImage image = test::cell_image(width, height, 2, 1, [&](int column, int) { return column == 0 ? left : right; });
  FrameMessage frame;
  frame.width = static_cast<std::uint32_t>(width);
  frame.height = static_cast<std::uint32_t>(height);
  frame.jpeg_data = test::encode_jpeg(image, 90);
  return frame;
}

bool close_to(const std::uint8_t* pixel, Colour colour) {
  for (int k = 0; k < 3; ++k) {
    if (std::abs(pixel[k] - colour[k]) > 12) return false;
  }
  return pixel[3] == 255;
}

class ViewerWindowTest : public ::testing::Test {
 protected:
  Tk tk;
  std::vector<boost::json::object> inputs;
  int closes = 0;
  std::unique_ptr<ViewerWindow> viewer = std::make_unique<ViewerWindow>(
      tk, [this](boost::json::object record) { inputs.push_back(std::move(record)); }, [this] { ++closes; });
  // The newest toplevel is this test's viewer.
  std::string window = last_viewer();
  std::string canvas = window + ".canvas";

  std::string last_viewer() {
    std::istringstream children(tk.call({"winfo", "children", "."}));
    std::string child, last;
    while (children >> child) {
      if (child.rfind(".viewer", 0) == 0) last = child;
    }
    return last;
  }

  template <typename Predicate>
  bool pump_until(Predicate done, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  int info(const char* what, const std::string& widget) { return std::stoi(tk.call({"winfo", what, widget})); }

  bool canvas_is(int width, int height) {
    return info("width", canvas) == width && info("height", canvas) == height;
  }

  // Lays the canvas out at exactly this size, as a user resizing the window would.
  void resize_canvas(int width, int height) {
    tk.call({"wm", "geometry", window, std::to_string(width) + "x" + std::to_string(height)});
    ASSERT_TRUE(pump_until([&] { return canvas_is(width, height); }));
  }

  // The canvas's image items: ids.
  std::vector<std::string> items() {
    std::istringstream ids(tk.call({canvas, "find", "all"}));
    std::vector<std::string> out;
    for (std::string id; ids >> id;) out.push_back(id);
    return out;
  }

  struct Drawn {
    int x = -1, y = -1;
    RgbaImage pixels;
  };
  // Where and what the one image item shows.
  Drawn drawn() {
    const auto ids = items();
    if (ids.size() != 1) return {};
    std::istringstream coords(tk.call({canvas, "coords", ids[0]}));
    double x = -1, y = -1;
    coords >> x >> y;
    EXPECT_EQ(tk.call({canvas, "itemcget", ids[0], "-anchor"}), "nw");
    return {static_cast<int>(x), static_cast<int>(y), read_photo(tk, tk.call({canvas, "itemcget", ids[0], "-image"}))};
  }

  // Waits until the drawn image has this place and size.
  bool drawn_at(int x, int y, int width, int height) {
    return pump_until([&] {
      const Drawn d = drawn();
      return d.x == x && d.y == y && d.pixels.width == width && d.pixels.height == height;
    });
  }

  void expect_two_colours(Colour left, Colour right) {
    const Drawn d = drawn();
    ASSERT_GT(d.pixels.width, 8);
    const int w = d.pixels.width, h = d.pixels.height;
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{1, 1}, {w / 4, h / 2}, {w / 2 - w / 8, h - 2}}) {
      EXPECT_TRUE(close_to(d.pixels.row(y) + 4 * x, left)) << x << "," << y;
    }
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{w - 2, 1}, {3 * w / 4, h / 2}, {w / 2 + w / 8, h - 2}}) {
      EXPECT_TRUE(close_to(d.pixels.row(y) + 4 * x, right)) << x << "," << y;
    }
  }

  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& record : inputs) out.push_back(boost::json::serialize(record));
    inputs.clear();
    return out;
  }

  void generate(const std::string& widget, std::initializer_list<TclWord> words) {
    std::vector<std::string> command{"event", "generate", widget};
    for (const auto& w : words) command.push_back(w.text());
    tk.call(command);
  }

  void focus_canvas() {
    tk.call({"focus", "-force", canvas});
    ASSERT_TRUE(pump_until([&] { return tk.call({"focus"}) == canvas; }));
  }
};

TEST_F(ViewerWindowTest, BuildsTheWindow) {
  EXPECT_EQ(window.rfind(".viewer", 0), 0u);
  EXPECT_EQ(tk.call({"winfo", "toplevel", window}), window);
  EXPECT_EQ(tk.call({"wm", "title", window}), "ZUVA Remote - Viewer");
  EXPECT_EQ(tk.call({canvas, "cget", "-background"}), "black");
  EXPECT_EQ(tk.call({canvas, "cget", "-highlightthickness"}), "0");
  EXPECT_EQ(tk.call({"winfo", "class", canvas}), "Canvas");
  EXPECT_TRUE(items().empty());
  // Tk hands the focus over once the canvas is mapped.
  EXPECT_TRUE(pump_until([&] { return tk.call({"focus", "-lastfor", window}) == canvas; }));
  // The close button asks the controller and leaves the window alone.
  tk.call({"eval", tk.call({"wm", "protocol", window, "WM_DELETE_WINDOW"})});
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(tk.call({"winfo", "exists", window}), "1");
}

TEST_F(ViewerWindowTest, SeveralViewersHaveTheirOwnWindows) {
  ViewerWindow second(tk, [](boost::json::object) {}, [] {});
  const std::string other = last_viewer();
  EXPECT_NE(other, window);
  EXPECT_EQ(tk.call({"winfo", "exists", other + ".canvas"}), "1");
  second.destroy();
  EXPECT_EQ(tk.call({"winfo", "exists", other}), "0");
  EXPECT_EQ(tk.call({"winfo", "exists", window}), "1");
}

TEST_F(ViewerWindowTest, FitsTheWindowToTheHostMonitor) {
  // The screen is 1920x1080 and no window manager runs: maximised means the screen's size at +0+0.
  struct Case {
    int width, height;
    const char* geometry;
  };
  const Case cases[] = {
      {800, 600, "800x600+560+240"},   {1920, 1080, "1920x1080+0+0"}, {2560, 1440, "1920x1080+0+0"},
      {1001, 601, "1001x601+459+239"}, {1920, 1081, "1920x1080+0+0"}, {640, 480, "640x480+640+300"},
  };
  for (const auto& c : cases) {
    viewer->set_host_monitor_size(c.width, c.height);
    EXPECT_TRUE(pump_until([&] { return tk.call({"winfo", "geometry", window}) == c.geometry; }))
        << c.width << "x" << c.height << ": " << tk.call({"winfo", "geometry", window});
    EXPECT_EQ(tk.call({"wm", "geometry", window}), c.geometry);
  }
}

TEST_F(ViewerWindowTest, LetterboxesAndMapsClicks) {
  viewer->set_host_monitor_size(100, 50);
  resize_canvas(400, 400);
  viewer->update_frame(two_colour_frame(100, 50, RED, GREEN));
  ASSERT_TRUE(drawn_at(0, 100, 400, 200));
  expect_two_colours(RED, GREEN);

  struct Case {
    int x, y;
    const char* expected;  // nothing sent when empty
  };
  const Case cases[] = {
      {200, 200, R"({"action":"mouse_click","x":50,"y":25,"button":"left"})"},
      {200, 150, R"({"action":"mouse_click","x":50,"y":12,"button":"left"})"},
      {200, 50, ""},
      {0, 100, R"({"action":"mouse_click","x":0,"y":0,"button":"left"})"},
      {399, 299, R"({"action":"mouse_click","x":99,"y":49,"button":"left"})"},
      {200, 300, ""},
  };
  for (const auto& c : cases) {
    generate(canvas, {"<ButtonPress-1>", "-x", c.x, "-y", c.y, "-time", 1000});
    generate(canvas, {"<ButtonRelease-1>", "-x", c.x, "-y", c.y, "-time", 1010});
    // Far apart in time, so no press counts as the second of a double click.
    generate(canvas, {"<Motion>", "-x", 2000, "-y", 2000, "-time", 90000});
    const auto records = sent();
    if (*c.expected == '\0') {
      EXPECT_TRUE(records.empty()) << c.x << "," << c.y;
    } else {
      EXPECT_EQ(records, std::vector<std::string>{c.expected}) << c.x << "," << c.y;
    }
  }
}

TEST_F(ViewerWindowTest, SendsMouseActivity) {
  viewer->set_host_monitor_size(100, 50);
  resize_canvas(400, 400);
  viewer->update_frame(two_colour_frame(100, 50, RED, GREEN));
  ASSERT_TRUE(drawn_at(0, 100, 400, 200));

  generate(canvas, {"<Motion>", "-x", 200, "-y", 200});
  generate(canvas, {"<Motion>", "-x", 200, "-y", 20});  // outside: nothing
  generate(canvas, {"<ButtonPress-3>", "-x", 4, "-y", 104});
  generate(canvas, {"<ButtonPress-2>", "-x", 4, "-y", 104});  // the middle button is not sent
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"action":"mouse_move","x":50,"y":25})",
                                              R"({"action":"mouse_click","x":1,"y":1,"button":"right"})"}));

  const std::pair<int, const char*> wheel[] = {{120, "1"}, {-120, "-1"}, {-60, "-1"}, {60, "0"}, {360, "3"}};
  for (const auto& [delta, notches] : wheel) {
    generate(canvas, {"<MouseWheel>", "-x", 200, "-y", 200, "-delta", delta});
    EXPECT_EQ(sent(), std::vector<std::string>{std::string(R"({"action":"mouse_scroll","x":50,"y":25,"delta":)") +
                                               notches + "}"})
        << delta;
  }
  // X11 wheels are buttons 4 and 5, one notch each.
  generate(canvas, {"<ButtonPress-4>", "-x", 200, "-y", 200});
  generate(canvas, {"<ButtonPress-5>", "-x", 200, "-y", 200});
  generate(canvas, {"<ButtonPress-4>", "-x", 200, "-y", 20});  // outside: nothing
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"action":"mouse_scroll","x":50,"y":25,"delta":1})",
                                              R"({"action":"mouse_scroll","x":50,"y":25,"delta":-1})"}));
}

TEST_F(ViewerWindowTest, DoubleClickSendsClickThenDoubleClick) {
  viewer->set_host_monitor_size(100, 50);
  resize_canvas(400, 400);
  viewer->update_frame(two_colour_frame(100, 50, RED, GREEN));
  ASSERT_TRUE(drawn_at(0, 100, 400, 200));
  generate(canvas, {"<ButtonPress-1>", "-x", 200, "-y", 200, "-time", 5000});
  generate(canvas, {"<ButtonRelease-1>", "-x", 200, "-y", 200, "-time", 5050});
  generate(canvas, {"<ButtonPress-1>", "-x", 200, "-y", 200, "-time", 5150});
  generate(canvas, {"<ButtonRelease-1>", "-x", 200, "-y", 200, "-time", 5200});
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"action":"mouse_click","x":50,"y":25,"button":"left"})",
                                              R"({"action":"mouse_double_click","x":50,"y":25,"button":"left"})"}));
}

TEST_F(ViewerWindowTest, SendsKeys) {
  focus_canvas();
  struct Case {
    const char* event;
    const char* keysym;
    int state;
    const char* expected;  // nothing sent when empty
  };
  const Case cases[] = {
      // Ctrl+C: the C is a control character, so it is sent by its key's own name.
      {"<KeyPress>", "Control_L", 0, R"({"action":"key_down","key":"ctrlleft"})"},
      {"<KeyPress>", "c", 4, R"({"action":"key_down","key":"c"})"},
      {"<KeyRelease>", "c", 4, R"({"action":"key_up","key":"c"})"},
      {"<KeyPress>", "v", 4, R"({"action":"key_down","key":"v"})"},
      {"<KeyRelease>", "v", 4, R"({"action":"key_up","key":"v"})"},
      {"<KeyPress>", "a", 4, R"({"action":"key_down","key":"a"})"},
      {"<KeyRelease>", "a", 4, R"({"action":"key_up","key":"a"})"},
      {"<KeyPress>", "z", 4, R"({"action":"key_down","key":"z"})"},
      {"<KeyRelease>", "z", 4, R"({"action":"key_up","key":"z"})"},
      {"<KeyRelease>", "Control_L", 4, R"({"action":"key_up","key":"ctrlleft"})"},
      // Alt+F (Mod1): the letter itself.
      {"<KeyPress>", "f", 8, R"({"action":"key_down","key":"f"})"},
      {"<KeyRelease>", "f", 8, R"({"action":"key_up","key":"f"})"},
      {"<KeyPress>", "c", 0, R"({"action":"key_down","key":"c"})"},
      {"<KeyRelease>", "c", 0, R"({"action":"key_up","key":"c"})"},
      {"<KeyPress>", "C", 1, R"({"action":"key_down","key":"C"})"},
      {"<KeyRelease>", "C", 1, R"({"action":"key_up","key":"C"})"},
      {"<KeyRelease>", "d", 0, ""},  // never pressed here: no character to release it by
      {"<KeyPress>", "Return", 0, R"({"action":"key_down","key":"enter"})"},
      {"<KeyPress>", "F5", 0, R"({"action":"key_down","key":"f5"})"},
      {"<KeyPress>", "space", 0, R"({"action":"key_down","key":"space"})"},
      {"<KeyPress>", "Prior", 0, R"({"action":"key_down","key":"pageup"})"},
      {"<KeyPress>", "bracketleft", 0, R"({"action":"key_down","key":"["})"},
      {"<KeyPress>", "Super_L", 0, ""},  // a base partner gets only base names
      {"<KeyPress>", "F13", 0, ""},
      {"<KeyPress>", "Print", 0, ""},
  };
  for (const auto& c : cases) {
    generate(canvas, {c.event, "-keysym", c.keysym, "-state", c.state});
    const auto records = sent();
    if (*c.expected == '\0') {
      EXPECT_TRUE(records.empty()) << c.keysym << ": " << (records.empty() ? "" : records[0]);
    } else {
      EXPECT_EQ(records, std::vector<std::string>{c.expected}) << c.keysym;
    }
  }
}

TEST_F(ViewerWindowTest, FramesBeforeLayoutAreDrawnOnceTheCanvasHasItsSize) {
  // Nothing has been laid out yet: the frame is kept, not drawn.
  ASSERT_LE(info("width", canvas), 1);
  viewer->update_frame(two_colour_frame(160, 90, RED, BLUE));
  EXPECT_TRUE(items().empty());
  // Before the monitor list: the canvas gets its own requested size, the frame is drawn for it,
  // and with the host size still 1x1 every point over the image is 0,0.
  ASSERT_TRUE(pump_until([&] { return info("width", canvas) > 1 && !items().empty(); }));
  const int w = info("width", canvas), h = info("height", canvas);
  const Letterbox box = fit_image(w, h, 160, 90);
  ASSERT_TRUE(drawn_at(box.offset_x, box.offset_y, box.display_w, box.display_h));
  expect_two_colours(RED, BLUE);
  generate(canvas, {"<ButtonPress-3>", "-x", box.offset_x + box.display_w - 1, "-y", box.offset_y + box.display_h - 1});
  generate(canvas, {"<Motion>", "-x", box.offset_x + 3, "-y", box.offset_y + 3});
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"action":"mouse_click","x":0,"y":0,"button":"right"})",
                                              R"({"action":"mouse_move","x":0,"y":0})"}));
  // The host size arrives: the window takes it and the same frame is drawn again to fit.
  viewer->set_host_monitor_size(800, 800);
  ASSERT_TRUE(drawn_at(0, 175, 800, 450));
  expect_two_colours(RED, BLUE);
  generate(canvas, {"<Motion>", "-x", 799, "-y", 624});  // 449 * 800 / 450 = 798.2
  EXPECT_EQ(sent(), std::vector<std::string>{R"({"action":"mouse_move","x":799,"y":798})"});
}

TEST_F(ViewerWindowTest, RedrawsTheNewestFrameWhenTheCanvasChangesSize) {
  viewer->set_host_monitor_size(400, 300);
  ASSERT_TRUE(pump_until([&] { return canvas_is(400, 300); }));
  viewer->update_frame(two_colour_frame(200, 100, GREEN, RED));
  ASSERT_TRUE(drawn_at(0, 50, 400, 200));
  const std::string item = items().at(0);
  const std::string photo = tk.call({canvas, "itemcget", item, "-image"});
  resize_canvas(300, 600);
  ASSERT_TRUE(drawn_at(0, 225, 300, 150));
  expect_two_colours(GREEN, RED);
  // Still the one item, moved.
  EXPECT_EQ(items(), std::vector<std::string>{item});
  viewer->update_frame(two_colour_frame(100, 200, BLUE, GREEN));
  ASSERT_TRUE(drawn_at(0, 0, 300, 600));
  expect_two_colours(BLUE, GREEN);
  EXPECT_EQ(items(), std::vector<std::string>{item});
  EXPECT_EQ(tk.call({canvas, "itemcget", item, "-image"}), photo);
}

TEST_F(ViewerWindowTest, FramesOfTheCanvasSizeAreShownPixelForPixel) {
  viewer->set_host_monitor_size(320, 200);
  ASSERT_TRUE(pump_until([&] { return canvas_is(320, 200); }));
  const RgbaImage image = test::cell_image(320, 200, 16, 10, [](int c, int r) {
    return Colour{static_cast<std::uint8_t>(c * 15), static_cast<std::uint8_t>(r * 25), static_cast<std::uint8_t>(255 - c * 10)};
  });
  FrameMessage frame;
  frame.jpeg_data = test::encode_jpeg(image, 50);
  viewer->update_frame(frame);
  ASSERT_TRUE(drawn_at(0, 0, 320, 200));
  RgbaImage decoded;
  JpegDecoder().decode(frame.jpeg_data, decoded);
  EXPECT_EQ(drawn().pixels.pixels, decoded.pixels);
}

TEST_F(ViewerWindowTest, PhotoPutKeepsTransparencyAndOpaqueImagesExactly) {
  RgbaImage translucent(4, 2);
  for (std::size_t i = 0; i < translucent.pixels.size(); ++i) translucent.pixels[i] = static_cast<std::uint8_t>(i * 9);
  translucent.pixels[3] = 255, translucent.pixels[7] = 0, translucent.pixels[11] = 128;
  const std::string photo = create_photo(tk, translucent);
  const RgbaImage back = read_photo(tk, photo);
  for (std::size_t i = 3; i < back.pixels.size(); i += 4) EXPECT_EQ(back.pixels[i], translucent.pixels[i]) << i;
  RgbaImage opaque(5, 3);
  for (std::size_t i = 0; i < opaque.pixels.size(); ++i) opaque.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 7);
  put_photo(tk, photo, opaque);
  EXPECT_EQ(read_photo(tk, photo).pixels, opaque.pixels);
  put_photo(tk, photo, translucent);
  EXPECT_EQ(read_photo(tk, photo).pixels[11], 128);
  tk.call({"image", "delete", photo});
}

TEST_F(ViewerWindowTest, BadFramesAreDroppedAndTheNextGoodOneIsDrawn) {
  viewer->set_host_monitor_size(400, 400);
  ASSERT_TRUE(pump_until([&] { return canvas_is(400, 400); }));
  viewer->update_frame(two_colour_frame(100, 50, RED, GREEN));
  ASSERT_TRUE(drawn_at(0, 100, 400, 200));

  const FrameMessage good = two_colour_frame(50, 100, BLUE, RED);
  std::vector<std::vector<std::uint8_t>> bad{
      {},
      {0x00, 0x01, 0x02},
      std::vector<std::uint8_t>(good.jpeg_data.begin(), good.jpeg_data.begin() + 300),  // header cut
      std::vector<std::uint8_t>(good.jpeg_data.begin(), good.jpeg_data.begin() + static_cast<long>(
                                                             test::scan_start(good.jpeg_data) + 8)),  // scan cut
      test::with_corrupt_scan(good.jpeg_data),
      test::with_claimed_size(good.jpeg_data, 16385, 100),
      test::with_claimed_size(good.jpeg_data, 9000, 9000),
  };
  for (auto& data : bad) {
    FrameMessage frame;
    frame.width = 50;
    frame.height = 100;
    frame.jpeg_data = std::move(data);
    viewer->update_frame(frame);
  }
  // Still the first frame, at its place; a resize redraws it, not a broken one.
  const Drawn before = drawn();
  EXPECT_EQ(before.pixels.width, 400);
  expect_two_colours(RED, GREEN);
  resize_canvas(400, 200);
  ASSERT_TRUE(drawn_at(0, 0, 400, 200));
  expect_two_colours(RED, GREEN);

  viewer->update_frame(good);
  ASSERT_TRUE(drawn_at(150, 0, 100, 200));
  expect_two_colours(BLUE, RED);
}

TEST_F(ViewerWindowTest, MonitorBarsStackAboveTheCanvas) {
  std::vector<int> chosen;
  viewer->show_monitor_selector({{1, 0, 0, 1920, 1080}, {2, 1920, 0, 1280, 1024}},
                                [&](int index) { chosen.push_back(index); });
  viewer->show_monitor_selector({{7, 0, 0, 800, 600}}, [&](int index) { chosen.push_back(100 + index); });
  viewer->show_monitor_selector({}, [&](int) {});
  std::istringstream slaves(tk.call({"pack", "slaves", window}));
  std::vector<std::string> order;
  for (std::string s; slaves >> s;) order.push_back(s);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order.back(), canvas);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tk.call({"winfo", "class", order[i]}), "Frame");
    EXPECT_EQ(tk.call({"dict", "get", tk.call({"pack", "info", order[i]}), "-side"}), "top");
    EXPECT_EQ(tk.call({"dict", "get", tk.call({"pack", "info", order[i]}), "-fill"}), "x");
  }
  const auto widgets = [&](const std::string& bar) {
    std::istringstream list(tk.call({"pack", "slaves", bar}));
    std::vector<std::string> out;
    for (std::string s; list >> s;) out.push_back(s);
    return out;
  };
  const auto first = widgets(order[0]);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(tk.call({"winfo", "class", first[0]}), "Label");
  EXPECT_EQ(tk.call({first[0], "cget", "-text"}), "Monitor:");
  EXPECT_EQ(tk.call({"dict", "get", tk.call({"pack", "info", first[0]}), "-padx"}), "5");
  EXPECT_EQ(tk.call({"dict", "get", tk.call({"pack", "info", first[0]}), "-side"}), "left");
  EXPECT_EQ(tk.call({"winfo", "class", first[1]}), "Button");
  EXPECT_EQ(tk.call({first[1], "cget", "-text"}), "Monitor 1 (1920x1080)");
  EXPECT_EQ(tk.call({first[2], "cget", "-text"}), "Monitor 2 (1280x1024)");
  for (const auto& button : {first[1], first[2]}) {
    const std::string info_ = tk.call({"pack", "info", button});
    EXPECT_EQ(tk.call({"dict", "get", info_, "-padx"}), "2");
    EXPECT_EQ(tk.call({"dict", "get", info_, "-pady"}), "2");
    EXPECT_EQ(tk.call({"dict", "get", info_, "-side"}), "left");
  }
  const auto second = widgets(order[1]);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(tk.call({second[1], "cget", "-text"}), "Monitor 7 (800x600)");
  EXPECT_EQ(widgets(order[2]).size(), 1u);

  tk.call({first[2], "invoke"});
  tk.call({second[1], "invoke"});
  tk.call({first[1], "invoke"});
  EXPECT_EQ(chosen, (std::vector<int>{2, 107, 1}));
}

TEST_F(ViewerWindowTest, DestroyRemovesWindowAndImage) {
  viewer->set_host_monitor_size(200, 100);
  viewer->update_frame(two_colour_frame(20, 10, RED, GREEN));
  ASSERT_TRUE(pump_until([&] { return !items().empty(); }));
  const std::string photo = tk.call({canvas, "itemcget", items().at(0), "-image"});
  viewer->destroy();
  EXPECT_EQ(tk.call({"winfo", "exists", window}), "0");
  EXPECT_EQ(tk.call({"lsearch", "-exact", tk.call({"image", "names"}), photo}), "-1");
  // Late work for a closed window does nothing.
  viewer->update_frame(two_colour_frame(20, 10, RED, GREEN));
  viewer->set_host_monitor_size(300, 300);
  viewer->show_monitor_selector({{1, 0, 0, 10, 10}}, [](int) {});
  viewer->destroy();
  EXPECT_EQ(tk.call({"winfo", "exists", window}), "0");
}

TEST_F(ViewerWindowTest, DestructorDestroysAWindowLeftOpen) {
  viewer.reset();
  EXPECT_EQ(tk.call({"winfo", "exists", window}), "0");
}

}  // namespace
}  // namespace zuva

