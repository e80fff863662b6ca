#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <boost/json/serialize.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "client/gui/jpeg_decoder.hpp"
#include "client/gui/photo.hpp"
#include "client/gui/tk.hpp"
#include "client/gui/viewer_window.hpp"
#include "area_mean.hpp"
#include "gui_test_support.hpp"
#include "png_file.hpp"
#include "shown_picture.hpp"
#include "support/rgb_picture.hpp"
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
  ViewerWindowTest() { test::keep_the_view_clear(tk); }

  Tk tk;
  std::vector<boost::json::object> inputs;
  int closes = 0;
  std::unique_ptr<ViewerWindow> viewer = std::make_unique<ViewerWindow>(
      tk, [this](boost::json::object record) { inputs.push_back(std::move(record)); }, [this] { ++closes; });
  // The newest toplevel is this test's viewer.
  std::string window = last_viewer();
  std::string canvas = window + ".canvas";
  std::string toolbar = window + ".toolbar";

  std::string last_viewer() {
    std::istringstream children(tk.call({"winfo", "children", "."}));
    std::string child, last;
    while (children >> child) {
      if (child.rfind(".viewer", 0) == 0) last = child;
    }
    return last;
  }

  // The viewer's own waits are shorter than other GUI tests'.
  static bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000) {
    return test::pump_until(done, std::chrono::milliseconds(timeout_ms));
  }

  bool widget_exists(const std::string& widget) { return tk.call({"winfo", "exists", widget}) == "1"; }

  std::vector<std::string> words(const std::string& list) {
    std::istringstream in(list);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
  }
  std::vector<std::string> children(const std::string& widget) { return words(tk.call({"winfo", "children", widget})); }
  std::vector<std::string> pack_slaves(const std::string& widget) { return words(tk.call({"pack", "slaves", widget})); }

  int info(const char* what, const std::string& widget) { return std::stoi(tk.call({"winfo", what, widget})); }

  bool canvas_is(int width, int height) {
    return info("width", canvas) == width && info("height", canvas) == height;
  }

  int toolbar_height() {
    tk.call({"update", "idletasks"});
    return info("reqheight", toolbar);
  }

  // Lays the canvas out at exactly this size, as a user resizing the window would.
  void resize_canvas(int width, int height) {
    tk.call({"wm", "geometry", window, std::to_string(width) + "x" + std::to_string(height + toolbar_height())});
    ASSERT_TRUE(pump_until([&] { return canvas_is(width, height); }));
  }

  // The canvas's image items: ids.
  std::vector<std::string> items() {
    std::istringstream ids(tk.call({canvas, "find", "all"}));
    std::vector<std::string> out;
    for (std::string id; ids >> id;) out.push_back(id);
    return out;
  }

  using Drawn = test::ShownItem;
  // Where the one image item is and what it shows on the screen.
  Drawn drawn() {
    const Drawn d = test::shown_item(tk, canvas);
    if (d.x >= 0) {
      EXPECT_EQ(tk.call({canvas, "itemcget", items().at(0), "-anchor"}), "nw");
    }
    return d;
  }

  // Waits until the drawn image has this place and size.
  bool drawn_at(int x, int y, int width, int height) {
    return pump_until([&] {
      const Drawn d = drawn();
      return d.x == x && d.y == y && d.pixels.width == width && d.pixels.height == height;
    });
  }

  // Waits until the one image item has this place and its image this size, however much of it
  // the canvas has room to show.
  bool placed_at(int x, int y, int width, int height) {
    return pump_until([&] {
      const auto ids = items();
      if (ids.size() != 1) return false;
      std::istringstream coords(tk.call({canvas, "coords", ids[0]}));
      double item_x = -1, item_y = -1;
      coords >> item_x >> item_y;
      const std::string image = tk.call({canvas, "itemcget", ids[0], "-image"});
      return static_cast<int>(item_x) == x && static_cast<int>(item_y) == y &&
             std::stoi(tk.call({"image", "width", image})) == width &&
             std::stoi(tk.call({"image", "height", image})) == height;
    });
  }

  // The drawn picture, or `shown` (a part of the screen as wide as it), is `left` in its left
  // half and `right` in its right half.
  void expect_two_colours(Colour left, Colour right) { expect_two_colours(drawn().pixels, left, right); }
  static void expect_two_colours(const RgbaImage& shown, Colour left, Colour right) {
    ASSERT_GT(shown.width, 8);
    const int w = shown.width, h = shown.height;
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{1, 1}, {w / 4, h / 2}, {w / 2 - w / 8, h - 2}}) {
      EXPECT_TRUE(close_to(shown.row(y) + 4 * x, left)) << x << "," << y;
    }
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{w - 2, 1}, {3 * w / 4, h / 2}, {w / 2 + w / 8, h - 2}}) {
      EXPECT_TRUE(close_to(shown.row(y) + 4 * x, right)) << x << "," << y;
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

  // Delivers a key event as Tk's binding would, with fields that `event generate` cannot give
  // (keycode 0: a character an input method composed).
  void deliver_key(const char* sequence, const std::string& keysym, const std::string& character, int keycode,
                   unsigned long number, int state) {
    std::istringstream script(tk.call({"bind", window, sequence}));
    std::string command;
    script >> command;
    tk.call({command, keysym, character, std::to_string(keycode), std::to_string(number), std::to_string(state)});
  }

  void show_frame() {
    viewer->set_host_monitor_size(100, 50);
    resize_canvas(400, 400);
    viewer->update_frame(two_colour_frame(100, 50, RED, GREEN));
    ASSERT_TRUE(drawn_at(0, 100, 400, 200));
  }

  void focus_canvas() {
    tk.call({"focus", "-force", canvas});
    ASSERT_TRUE(pump_until([&] { return tk.call({"focus"}) == canvas; }));
  }
};

TEST_F(ViewerWindowTest, BuildsTheWindow) {
  EXPECT_EQ(window.rfind(".viewer", 0), 0u);
  EXPECT_EQ(tk.call({"winfo", "toplevel", window}), window);
  EXPECT_EQ(tk.call({"wm", "title", window}), "ZUVA Remote");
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
  // So does "Prekini vezu" on the toolbar.
  EXPECT_EQ(tk.call({toolbar + ".end", "cget", "-text"}), "Prekini vezu");
  tk.call({toolbar + ".end", "invoke"});
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(tk.call({"winfo", "exists", window}), "1");
}

TEST_F(ViewerWindowTest, TitleNamesThePartner) {
  for (const std::string partner : {"123 456 789", "[exit 1]", "\"; destroy .", "šđčćž"}) {
    viewer->set_partner_id(partner);
    EXPECT_EQ(tk.call({"wm", "title", window}), "ZUVA Remote – " + partner);
  }
  viewer->destroy();
  viewer->set_partner_id("42");  // after destroy(), nothing happens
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
  // The window holds the toolbar above a canvas of the monitor's size when that fits.
  const int bar = toolbar_height();
  ASSERT_GT(bar, 10);
  ASSERT_LT(bar, 40) << "a slim bar";
  struct Case {
    int width, height;
    bool maximised;
  };
  const Case cases[] = {{800, 600, false},  {1920, 1080, true},  {2560, 1440, true},
                        {1001, 601, false}, {1920, 1081, true},  {640, 480, false},
                        {1920, 1080 - bar, false}};
  for (const auto& c : cases) {
    viewer->set_host_monitor_size(c.width, c.height);
    const int height = c.height + bar;
    const std::string geometry = c.maximised ? "1920x1080+0+0"
                                             : std::to_string(c.width) + "x" + std::to_string(height) + "+" +
                                                   std::to_string((1920 - c.width) / 2) + "+" +
                                                   std::to_string((1080 - height) / 2);
    EXPECT_TRUE(pump_until([&] { return tk.call({"winfo", "geometry", window}) == geometry; }))
        << c.width << "x" << c.height << ": " << tk.call({"winfo", "geometry", window}) << " not " << geometry;
    if (!c.maximised) {
      EXPECT_TRUE(pump_until([&] { return canvas_is(c.width, c.height); })) << c.width << "x" << c.height;
    }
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

TEST_F(ViewerWindowTest, AFrameShownSmallerIsTheAreaMeanOfItsPixels) {
  // A desktop with text on it, shown at two thirds of its size: what the screen shows is the mean
  // of the area each pixel covers, within the scaler's rounding, and far from what sampling gives.
  viewer->set_host_monitor_size(1280, 720);
  ASSERT_TRUE(pump_until([&] { return canvas_is(1280, 720); }));
  const RgbaImage desktop = test::load_png(tk, ZUVA_DESKTOP_FIXTURE);
  FrameMessage frame;
  frame.width = static_cast<std::uint32_t>(desktop.width);
  frame.height = static_cast<std::uint32_t>(desktop.height);
  frame.jpeg_data = test::encode_jpeg(desktop, 90);
  viewer->update_frame(frame);
  ASSERT_TRUE(drawn_at(0, 0, 1280, 720));
  RgbaImage decoded;
  JpegDecoder().decode(frame.jpeg_data, decoded);
  const RgbaImage mean = test::area_mean_image(decoded, 1280, 720);
  const RgbaImage shown = drawn().pixels;
  int worst = 0;
  for (std::size_t i = 0; i < shown.pixels.size(); ++i) worst = std::max(worst, std::abs(shown.pixels[i] - mean.pixels[i]));
  EXPECT_LE(worst, 2);
  const auto rgb = [](const RgbaImage& image) { return test::rgb_picture(image.pixels.data(), image.width, image.height); };
  const double sampling = test::psnr(rgb(test::sampled(decoded, 1280, 720)), rgb(mean));
  EXPECT_LT(sampling, 30.0) << "sampling would not pass the check above";
  EXPECT_GT(test::psnr(rgb(shown), rgb(mean)), 45.0);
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

TEST_F(ViewerWindowTest, OneMonitorBarReplacedByEachListWithTheCurrentMonitorPressed) {
  std::vector<int> chosen;
  const std::string monitors = toolbar + ".monitors";
  const auto buttons = [&] { return children(monitors); };
  const auto pressed = [&] {
    std::vector<std::string> out;
    for (const auto& b : buttons()) {
      if (tk.call({b, "instate", "selected"}) == "1") out.push_back(tk.call({b, "cget", "-text"}));
    }
    return out;
  };
  viewer->show_monitor_selector({{1, 0, 0, 1920, 1080}, {2, 1920, 0, 1280, 1024}}, 1,
                                [&](int index) { chosen.push_back(index); });
  ASSERT_EQ(buttons().size(), 2u);
  EXPECT_EQ(pressed(), std::vector<std::string>{"Monitor 1"});
  viewer->show_monitor_selector({{7, 0, 0, 800, 600}}, 7, [&](int index) { chosen.push_back(100 + index); });
  EXPECT_TRUE(buttons().empty()) << "one monitor offers no choice";
  viewer->show_monitor_selector({{1, 0, 0, 800, 600}, {2, 800, 0, 800, 600}, {3, 1600, 0, 640, 480}}, 2,
                                [&](int index) { chosen.push_back(200 + index); });
  ASSERT_EQ(buttons().size(), 3u);
  EXPECT_EQ(pressed(), std::vector<std::string>{"Monitor 2"});
  // One bar in the window, above the canvas, whatever came before.
  EXPECT_EQ(pack_slaves(window), (std::vector<std::string>{toolbar, canvas}));

  viewer->set_host_monitor_size(1200, 600);  // wide enough for the whole bar
  ASSERT_TRUE(pump_until([&] { return canvas_is(1200, 600); }));
  focus_canvas();
  test::InputSeen seen(tk);
  test::click_widget(tk, seen, buttons()[2]);
  EXPECT_EQ(chosen, std::vector<int>{203}) << "only the newest list's choice is live";
  EXPECT_EQ(pressed(), std::vector<std::string>{"Monitor 3"});
  EXPECT_EQ(tk.call({"focus"}), canvas) << "a click on the bar leaves the keyboard with the picture";
}

TEST_F(ViewerWindowTest, FitAndOneToOneWithScrolling) {
  // Larger than the screen: the window is maximised and the picture is reduced to fit.
  viewer->set_host_monitor_size(1600, 1200);
  ASSERT_TRUE(pump_until([&] { return canvas_is(1920, 1080 - toolbar_height()); }));
  viewer->update_frame(two_colour_frame(1600, 1200, RED, GREEN));
  const int canvas_h = 1080 - toolbar_height();
  const Letterbox fitted = fit_image(1920, canvas_h, 1600, 1200);
  ASSERT_TRUE(drawn_at(fitted.offset_x, fitted.offset_y, fitted.display_w, fitted.display_h));
  EXPECT_EQ(tk.call({toolbar + ".fit", "instate", "selected"}), "1");

  focus_canvas();
  test::InputSeen seen(tk);
  test::click_widget(tk, seen, toolbar + ".actual");
  EXPECT_EQ(tk.call({toolbar + ".actual", "instate", "selected"}), "1");
  EXPECT_EQ(tk.call({toolbar + ".fit", "instate", "selected"}), "0");
  // Pixel for pixel, with scroll bars: centred across, from the top down.
  ASSERT_TRUE(pump_until([&] { return tk.call({"winfo", "ismapped", window + ".yscroll"}) == "1"; }));
  const int cw = info("width", canvas), ch = info("height", canvas);
  ASSERT_LT(ch, 1200);
  const int left = (cw - 1600) / 2;
  ASSERT_TRUE(placed_at(left, 0, 1600, 1200));
  // The screen shows the part the canvas has room for.
  expect_two_colours(test::shown_picture(tk, canvas, {left, 0, 1600, ch}), RED, GREEN);
  sent();
  generate(canvas, {"<Motion>", "-x", left + 10, "-y", 10});
  // Scrolled to the foot, the same window point is a lower host pixel.
  tk.call({canvas, "yview", "moveto", "1.0"});
  generate(canvas, {"<Motion>", "-x", left + 10, "-y", 10});
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"action":"mouse_move","x":10,"y":10})",
                                              "{\"action\":\"mouse_move\",\"x\":10,\"y\":" + std::to_string(10 + 1200 - ch) + "}"}));
  EXPECT_EQ(tk.call({"focus"}), canvas);

  test::click_widget(tk, seen, toolbar + ".fit");
  ASSERT_TRUE(pump_until([&] { return tk.call({"winfo", "ismapped", window + ".yscroll"}) == "0"; }));
  ASSERT_TRUE(drawn_at(fitted.offset_x, fitted.offset_y, fitted.display_w, fitted.display_h));
  generate(canvas, {"<Motion>", "-x", fitted.offset_x, "-y", fitted.offset_y});
  EXPECT_EQ(sent(), std::vector<std::string>{R"({"action":"mouse_move","x":0,"y":0})"});
}

TEST_F(ViewerWindowTest, FullScreenHidesTheToolbarUntilThePointerTouchesTheTopEdge) {
  show_frame();  // a 100x50 monitor in a window laid out to a 400x400 canvas
  viewer->set_host_monitor_size(800, 600);
  const std::string fitted = std::to_string(800) + "x" + std::to_string(600 + toolbar_height()) + "+560+" +
                             std::to_string((1080 - 600 - toolbar_height()) / 2);
  ASSERT_TRUE(pump_until([&] { return tk.call({"winfo", "geometry", window}) == fitted; }));
  focus_canvas();
  test::InputSeen seen(tk);
  test::click_widget(tk, seen, toolbar + ".full");
  // No window manager here: the window itself covers the monitor.
  ASSERT_TRUE(pump_until([&] { return tk.call({"winfo", "geometry", window}) == "1920x1080+0+0"; }))
      << tk.call({"winfo", "geometry", window});
  ASSERT_TRUE(pump_until([&] { return canvas_is(1920, 1080); }));
  EXPECT_EQ(tk.call({"winfo", "ismapped", toolbar}), "0");
  EXPECT_EQ(tk.call({toolbar + ".full", "instate", "selected"}), "1");
  const Letterbox whole = fit_image(1920, 1080, 100, 50);  // the frame of show_frame
  ASSERT_TRUE(drawn_at(whole.offset_x, whole.offset_y, whole.display_w, whole.display_h));

  // The pointer at the top edge shows the bar above the picture; leaving the bar downwards hides
  // it again.
  test::xdotool({"mousemove", "700", "0"});
  ASSERT_TRUE(pump_until([&] { return tk.call({"winfo", "ismapped", toolbar}) == "1"; }));
  EXPECT_EQ(info("rooty", toolbar), 0);
  EXPECT_TRUE(canvas_is(1920, 1080 - toolbar_height()));
  test::xdotool({"mousemove", "700", "500"});
  ASSERT_TRUE(pump_until([&] { return tk.call({"winfo", "ismapped", toolbar}) == "0"; }));

  test::xdotool({"mousemove", "900", "0"});
  ASSERT_TRUE(pump_until([&] { return tk.call({"winfo", "ismapped", toolbar}) == "1"; }));
  test::click_widget(tk, seen, toolbar + ".full");
  ASSERT_TRUE(pump_until([&] { return tk.call({"winfo", "geometry", window}) == fitted; }))
      << tk.call({"winfo", "geometry", window});
  EXPECT_TRUE(pump_until([&] { return canvas_is(800, 600); }));
  EXPECT_EQ(pack_slaves(window), (std::vector<std::string>{toolbar, canvas}));
  EXPECT_EQ(tk.call({toolbar + ".full", "instate", "selected"}), "0");
  // The smaller window may have left the pointer outside, where this bare X server's focus follows
  // it; over the picture the keyboard is the canvas's again, not a toolbar button's.
  test::xdotool({"mousemove", std::to_string(info("rootx", canvas) + 400), std::to_string(info("rooty", canvas) + 300)});
  EXPECT_TRUE(pump_until([&] { return tk.call({"focus"}) == canvas; })) << tk.call({"focus"});
}

TEST_F(ViewerWindowTest, NoToolbarControlTakesTheFocus) {
  viewer->show_monitor_selector({{1, 0, 0, 800, 600}, {2, 800, 0, 800, 600}}, 1, [](int) {});
  show_frame();
  std::vector<std::string> controls;
  std::function<void(const std::string&)> walk = [&](const std::string& widget) {
    for (const auto& child : children(widget)) {
      if (children(child).empty()) controls.push_back(child);
      walk(child);
    }
  };
  walk(toolbar);
  controls.push_back(window + ".xscroll");
  controls.push_back(window + ".yscroll");
  // three views, two monitors, Ctrl+Alt+Del, quality, the code, Prekini vezu, scroll bars
  ASSERT_GE(controls.size(), 10u);
  for (const auto& control : controls) {
    EXPECT_EQ(tk.call({control, "cget", "-takefocus"}), "0") << control;
  }
  // Tk's own traversal finds nothing of the bar to move to.
  std::string next = window;
  for (int i = 0; i < 30; ++i) {
    next = tk.call({"tk_focusNext", next});
    EXPECT_EQ(next.rfind(toolbar, 0), std::string::npos) << next;
  }
  // Real keys over the focused canvas go to the host; the focus stays.
  focus_canvas();
  sent();
  for (const auto& [chord, key] : {std::pair{"Tab", "tab"}, {"space", "space"}, {"Return", "enter"}}) {
    test::xdotool({"key", chord});
    ASSERT_TRUE(pump_until([&] { return inputs.size() >= 2; })) << chord;
    EXPECT_EQ(sent(), (std::vector<std::string>{std::string(R"({"action":"key_down","key":")") + key + "\"}",
                                                std::string(R"({"action":"key_up","key":")") + key + "\"}"}));
    EXPECT_EQ(tk.call({"focus"}), canvas) << chord;
  }
}

TEST_F(ViewerWindowTest, TheToolbarShowsPicturesAndBitsPerSecond) {
  const std::string quality = toolbar + ".quality";
  EXPECT_EQ(tk.call({quality, "cget", "-text"}), "0 slika/s · 0 kbit/s");
  show_frame();
  const FrameMessage frame = two_colour_frame(100, 50, GREEN, BLUE);
  // Ten pictures within a reading: never fewer than one per second are shown, and bits as well.
  for (int i = 0; i < 10; ++i) viewer->update_frame(frame);
  std::string text;
  ASSERT_TRUE(pump_until([&] { return (text = tk.call({quality, "cget", "-text"})).rfind("0 slika/s", 0) != 0; }, 3000));
  EXPECT_NE(text.find(" slika/s · "), std::string::npos) << text;
  EXPECT_EQ(text.find(" · 0 kbit/s"), std::string::npos) << text;
  // With nothing arriving, the next reading falls back to zero.
  ASSERT_TRUE(pump_until([&] { return tk.call({quality, "cget", "-text"}) == "0 slika/s · 0 kbit/s"; }, 3000));
}

TEST_F(ViewerWindowTest, TheToolbarShowsTheNewestRoundTripAfterTheRates) {
  const std::string quality = toolbar + ".quality";
  viewer->show_round_trip(std::chrono::milliseconds(40));
  viewer->show_round_trip(std::chrono::microseconds(12'300));
  ASSERT_TRUE(pump_until([&] { return tk.call({quality, "cget", "-text"}) == "0 slika/s · 0 kbit/s · 12 ms"; }, 3000))
      << tk.call({quality, "cget", "-text"});
}

TEST_F(ViewerWindowTest, TheToolbarSaysWhetherTheSessionIsEndToEndEncrypted) {
  const std::string line = toolbar + ".verification";
  show_frame();
  // A narrow window of a session: the quality gives way before the code.
  resize_canvas(800, 300);
  // Never a code before the session's keys are known.
  EXPECT_EQ(tk.call({line, "cget", "-text"}), "Veza nije šifrovana s kraja na kraj");
  viewer->show_verification("042917");
  EXPECT_EQ(tk.call({line, "cget", "-text"}), "Kod za proveru: 042 917");
  tk.call({"update"});
  // On the screen, whole, inside the bar.
  EXPECT_EQ(tk.call({"winfo", "ismapped", line}), "1");
  const int right = std::stoi(tk.call({"winfo", "x", line})) + std::stoi(tk.call({"winfo", "width", line}));
  EXPECT_LE(right, std::stoi(tk.call({"winfo", "width", toolbar})));
  EXPECT_GE(std::stoi(tk.call({"winfo", "width", line})), std::stoi(tk.call({"winfo", "reqwidth", line})));
  const int buttons_right = std::stoi(tk.call({"winfo", "x", toolbar + ".ctrl_alt_del"})) +
                            std::stoi(tk.call({"winfo", "width", toolbar + ".ctrl_alt_del"}));
  EXPECT_LE(buttons_right, std::stoi(tk.call({"winfo", "x", line})));
  viewer->show_verification(std::nullopt);
  EXPECT_EQ(tk.call({line, "cget", "-text"}), "Veza nije šifrovana s kraja na kraj");
}

TEST_F(ViewerWindowTest, DestroyRemovesWindowAndImage) {
  const int segments = test::attached_segments();
  viewer->set_host_monitor_size(200, 100);
  viewer->update_frame(two_colour_frame(20, 10, RED, GREEN));
  ASSERT_TRUE(pump_until([&] { return !drawn().pixels.pixels.empty(); }));
  EXPECT_EQ(test::attached_segments(), segments + 1);
  const std::string picture = tk.call({canvas, "itemcget", items().at(0), "-image"});
  viewer->destroy();
  EXPECT_EQ(tk.call({"winfo", "exists", window}), "0");
  EXPECT_EQ(tk.call({"lsearch", "-exact", tk.call({"image", "names"}), picture}), "-1");
  EXPECT_EQ(test::attached_segments(), segments) << "the picture's shared memory went with the window";
  // Late work for a closed window does nothing.
  viewer->update_frame(two_colour_frame(20, 10, RED, GREEN));
  viewer->set_host_monitor_size(300, 300);
  viewer->show_monitor_selector({{1, 0, 0, 10, 10}, {2, 10, 0, 10, 10}}, 1, [](int) {});
  viewer->destroy();
  EXPECT_EQ(tk.call({"winfo", "exists", window}), "0");
}

TEST_F(ViewerWindowTest, DestructorDestroysAWindowLeftOpen) {
  viewer.reset();
  EXPECT_EQ(tk.call({"winfo", "exists", window}), "0");
}

TEST_F(ViewerWindowTest, ShortcutNamesAndInput2Names) {
  focus_canvas();
  struct Case {
    bool input2;
    const char* keysym;
    const char* expected;  // nothing sent when empty
  };
  const Case cases[] = {
      {false, "Super_L", ""},         {true, "Super_L", "winleft"},   {false, "Menu", ""},
      {true, "Menu", "menu"},         {false, "Print", ""},           {true, "Print", "printscreen"},
      {false, "Pause", ""},           {true, "Pause", "pause"},
      {true, "Scroll_Lock", "scrolllock"}, {false, "Scroll_Lock", ""}, {true, "KP_Enter", "numenter"},
      {false, "KP_Enter", ""},
      {true, "Insert", "insert"},     {false, "Insert", "insert"},    {true, "Return", "enter"},
  };
  for (const auto& c : cases) {
    viewer->set_input2(c.input2);
    generate(canvas, {"<KeyPress>", "-keysym", c.keysym});
    generate(canvas, {"<KeyRelease>", "-keysym", c.keysym});
    const auto records = sent();
    if (*c.expected == '\0') {
      EXPECT_TRUE(records.empty()) << c.keysym << " input2 " << c.input2;
    } else {
      EXPECT_EQ(records, (std::vector<std::string>{std::string(R"({"action":"key_down","key":")") + c.expected + "\"}",
                                                   std::string(R"({"action":"key_up","key":")") + c.expected + "\"}"}))
          << c.keysym << " input2 " << c.input2;
    }
  }
}

TEST_F(ViewerWindowTest, AComposedCharacterGoesDownAndUpAtOnce) {
  focus_canvas();
  // é through a dead key: the press has keycode 0, and no release will ever match it.
  deliver_key("<KeyPress>", "eacute", "\xC3\xA9", 0, 0xe9, 0);
  EXPECT_EQ(sent(), (std::vector<std::string>{"{\"action\":\"key_down\",\"key\":\"\xC3\xA9\"}",
                                              "{\"action\":\"key_up\",\"key\":\"\xC3\xA9\"}"}));
  deliver_key("<KeyRelease>", "eacute", "", 0, 0xe9, 0);
  EXPECT_TRUE(sent().empty()) << "no second release";
  // Losing the focus then has nothing left to release.
  tk.call({"toplevel", ".elsewhere"});
  bool focus_left = false;
  tk.call({"bind", canvas, "<FocusOut>", "+" + Tk::list({tk.add_command([&](const TclArgs&) { focus_left = true; })})});
  tk.call({"focus", "-force", ".elsewhere"});
  ASSERT_TRUE(pump_until([&] { return focus_left; }));
  EXPECT_TRUE(sent().empty());
  tk.call({"destroy", ".elsewhere"});
}

TEST_F(ViewerWindowTest, WhatWasSentDownIsSentUpWhenTheViewerLetsGo) {
  struct Case {
    const char* how;
    std::function<void()> let_go;
  };
  const Case cases[] = {
      {"focus lost",
       [&] {
         tk.call({"toplevel", ".elsewhere"});
         tk.call({"focus", "-force", ".elsewhere"});
         // Tk queues the focus events.
         EXPECT_TRUE(pump_until([&] { return inputs.size() >= 3; }));
         tk.call({"destroy", ".elsewhere"});
       }},
      {"closed", [&] { tk.call({"eval", tk.call({"wm", "protocol", window, "WM_DELETE_WINDOW"})}); }},
      {"Prekini vezu", [&] { tk.call({toolbar + ".end", "invoke"}); }},
      {"destroyed", [&] { viewer->destroy(); }},
  };
  for (const auto& c : cases) {
    if (tk.call({"winfo", "exists", window}) == "0") {
      viewer = std::make_unique<ViewerWindow>(
          tk, [this](boost::json::object record) { inputs.push_back(std::move(record)); }, [this] { ++closes; });
      window = last_viewer();
      canvas = window + ".canvas";
      toolbar = window + ".toolbar";
    }
    viewer->set_input2(true);
    show_frame();
    focus_canvas();
    generate(canvas, {"<KeyPress>", "-keysym", "Alt_L"});
    generate(canvas, {"<KeyPress>", "-keysym", "F4", "-state", 8});
    generate(canvas, {"<ButtonPress-1>", "-x", 200, "-y", 200});
    generate(canvas, {"<Motion>", "-x", 220, "-y", 210});
    EXPECT_EQ(sent().size(), 4u) << c.how;
    c.let_go();
    EXPECT_EQ(sent(), (std::vector<std::string>{R"({"action":"key_up","key":"f4"})", R"({"action":"key_up","key":"altleft"})",
                                                R"({"action":"mouse_up","x":55,"y":27,"button":"left"})"}))
        << c.how;
  }
}

TEST_F(ViewerWindowTest, TabSpaceAndReturnStayTheHosts) {
  std::vector<int> chosen;
  viewer->show_monitor_selector({{1, 0, 0, 1920, 1080}, {2, 1920, 0, 1920, 1080}}, 1,
                                [&](int index) { chosen.push_back(index); });
  focus_canvas();
  for (const char* keysym : {"Tab", "space", "Return", "Tab", "ISO_Left_Tab", "space"}) {
    generate(canvas, {"<KeyPress>", "-keysym", keysym});
    generate(canvas, {"<KeyRelease>", "-keysym", keysym});
    EXPECT_EQ(tk.call({"focus"}), canvas) << keysym;
  }
  EXPECT_EQ(sent().size(), 10u);  // ISO_Left_Tab (Shift+Tab's symbol) is no key name of its own
  EXPECT_TRUE(chosen.empty());
  // A monitor button's command leaves the focus on the canvas.
  tk.call({toolbar + ".monitors.monitor2", "invoke"});
  EXPECT_EQ(chosen, std::vector<int>{2});
  EXPECT_EQ(tk.call({"focus"}), canvas);
}

TEST_F(ViewerWindowTest, Input2ButtonsArePressesAndReleases) {
  viewer->set_input2(true);
  show_frame();
  struct Step {
    std::vector<TclWord> event;
    const char* expected;  // nothing sent when empty
  };
  const Step steps[] = {
      // Selecting text by dragging, out of the picture and back to release it outside.
      {{"<ButtonPress-1>", "-x", 200, "-y", 200, "-time", 1000}, R"({"action":"mouse_down","x":50,"y":25,"button":"left"})"},
      {{"<Motion>", "-x", 300, "-y", 220}, R"({"action":"mouse_move","x":75,"y":30})"},
      {{"<Motion>", "-x", 300, "-y", 20}, R"({"action":"mouse_move","x":75,"y":0})"},
      {{"<ButtonRelease-1>", "-x", 500, "-y", 20, "-time", 1100}, R"({"action":"mouse_up","x":99,"y":0,"button":"left"})"},
      {{"<Motion>", "-x", 300, "-y", 20}, ""},
      {{"<ButtonPress-2>", "-x", 4, "-y", 104, "-time", 5000}, R"({"action":"mouse_down","x":1,"y":1,"button":"middle"})"},
      {{"<ButtonRelease-2>", "-x", 4, "-y", 104, "-time", 5010}, R"({"action":"mouse_up","x":1,"y":1,"button":"middle"})"},
      {{"<ButtonPress-3>", "-x", 8, "-y", 108, "-time", 9000}, R"({"action":"mouse_down","x":2,"y":2,"button":"right"})"},
      {{"<ButtonRelease-3>", "-x", 8, "-y", 108, "-time", 9010}, R"({"action":"mouse_up","x":2,"y":2,"button":"right"})"},
      // A double click: two presses and releases, no double-click record.
      {{"<ButtonPress-1>", "-x", 200, "-y", 200, "-time", 20000}, R"({"action":"mouse_down","x":50,"y":25,"button":"left"})"},
      {{"<ButtonRelease-1>", "-x", 200, "-y", 200, "-time", 20050}, R"({"action":"mouse_up","x":50,"y":25,"button":"left"})"},
      {{"<ButtonPress-1>", "-x", 200, "-y", 200, "-time", 20150}, R"({"action":"mouse_down","x":50,"y":25,"button":"left"})"},
      {{"<ButtonRelease-1>", "-x", 200, "-y", 200, "-time", 20200}, R"({"action":"mouse_up","x":50,"y":25,"button":"left"})"},
      // A press outside the picture is not sent, and neither is its release.
      {{"<ButtonPress-1>", "-x", 200, "-y", 20, "-time", 30000}, ""},
      {{"<ButtonRelease-1>", "-x", 200, "-y", 200, "-time", 30100}, ""},
  };
  for (const auto& step : steps) {
    std::vector<std::string> command{"event", "generate", canvas};
    for (const auto& w : step.event) command.push_back(w.text());
    tk.call(command);
    const auto records = sent();
    if (*step.expected == '\0') {
      EXPECT_TRUE(records.empty()) << step.event[0].text() << ": " << (records.empty() ? "" : records[0]);
    } else {
      EXPECT_EQ(records, std::vector<std::string>{step.expected}) << step.event[0].text();
    }
  }
}

TEST_F(ViewerWindowTest, CtrlAltDelIsSentAsTheHostsHotkey) {
  const std::vector<std::string> hotkey{
      R"({"action":"key_down","key":"ctrlleft"})", R"({"action":"key_down","key":"altleft"})",
      R"({"action":"key_down","key":"delete"})",   R"({"action":"key_up","key":"delete"})",
      R"({"action":"key_up","key":"altleft"})",    R"({"action":"key_up","key":"ctrlleft"})"};
  viewer->send_ctrl_alt_del();
  EXPECT_EQ(sent(), hotkey);
  // The toolbar's button, clicked for real: the same records, and the keyboard stays on the canvas.
  show_frame();
  focus_canvas();
  test::InputSeen seen(tk);
  test::click_widget(tk, seen, toolbar + ".ctrl_alt_del");
  EXPECT_EQ(sent(), hotkey);
  EXPECT_EQ(tk.call({"focus"}), canvas);
  // Ctrl+Alt+End over the canvas: the host gets Delete under the Ctrl and Alt already down.
  focus_canvas();
  generate(canvas, {"<KeyPress>", "-keysym", "Control_L"});
  generate(canvas, {"<KeyPress>", "-keysym", "Alt_L", "-state", 4});
  generate(canvas, {"<KeyPress>", "-keysym", "End", "-state", 12});
  generate(canvas, {"<KeyRelease>", "-keysym", "End", "-state", 12});
  generate(canvas, {"<KeyRelease>", "-keysym", "Alt_L", "-state", 12});
  generate(canvas, {"<KeyRelease>", "-keysym", "Control_L", "-state", 4});
  EXPECT_EQ(sent(), hotkey);
  viewer->destroy();
  viewer->send_ctrl_alt_del();
  EXPECT_TRUE(sent().empty());
}

TEST_F(ViewerWindowTest, GrabsTheKeyboardWhileThePointerIsOverTheFocusedCanvas) {
  viewer->set_host_monitor_size(400, 300);
  ASSERT_TRUE(pump_until([&] { return canvas_is(400, 300) && tk.call({"winfo", "viewable", canvas}) == "1"; }));
  focus_canvas();
  // The test's own client: it moves the pointer, types through XTest and tries to grab the keyboard.
  Display* own = XOpenDisplay(nullptr);
  ASSERT_NE(own, nullptr);
  const auto warp = [&](int x, int y) {
    XWarpPointer(own, None, DefaultRootWindow(own), 0, 0, 0, 0, x, y);
    XSync(own, False);
  };
  const auto keyboard_free = [&] {
    const int result = XGrabKeyboard(own, DefaultRootWindow(own), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(own, CurrentTime);
    XSync(own, False);
    return result == GrabSuccess;
  };
  const auto type = [&](std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(own, XKeysymToKeycode(own, k), True, CurrentTime);
    for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) XTestFakeKeyEvent(own, XKeysymToKeycode(own, *k), False, CurrentTime);
    XSync(own, False);
  };
  // The title stays; a label over the canvas tells how to get the keyboard back.
  const std::string hint = canvas + ".keyboard_hint";
  const auto hint_shown = [&] { return widget_exists(hint) && tk.call({"winfo", "ismapped", hint}) == "1"; };
  const auto hint_hidden = [&] { return !widget_exists(hint); };
  const int left = info("rootx", canvas), top = info("rooty", canvas);

  warp(5, 5);
  ASSERT_TRUE(pump_until(hint_hidden));
  EXPECT_TRUE(keyboard_free());
  warp(left + 200, top + 150);
  ASSERT_TRUE(pump_until(hint_shown));
  EXPECT_FALSE(keyboard_free()) << "the viewer holds the keyboard";
  EXPECT_EQ(tk.call({"wm", "title", window}), "ZUVA Remote");
  EXPECT_NE(tk.call({hint, "cget", "-text"}).find("Ctrl+Alt+Shift"), std::string::npos);
  // Over the label the pointer is still over the canvas: the keyboard stays held.
  ASSERT_TRUE(pump_until([&] { return info("rooty", hint) > top + 150; }));  // laid out at the canvas's foot
  const std::string label_window = tk.call({"winfo", "id", hint});
  warp(left + 200, info("rooty", hint) + 3);
  ASSERT_TRUE(pump_until([&] { return info("pointery", canvas) == info("rooty", hint) + 3; }));
  tk.call({"update"});  // the crossing events, handled
  EXPECT_FALSE(keyboard_free());
  ASSERT_TRUE(hint_shown());
  EXPECT_EQ(tk.call({"winfo", "id", hint}), label_window) << "the grab was not let go and taken again";
  warp(left + 200, top + 150);
  // Real keys reach the host while the keyboard is held, Tab and Space included, and the focus stays.
  type({XK_Tab});
  type({XK_space});
  ASSERT_TRUE(pump_until([&] { return inputs.size() >= 4; }));
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"action":"key_down","key":"tab"})", R"({"action":"key_up","key":"tab"})",
                                              R"({"action":"key_down","key":"space"})", R"({"action":"key_up","key":"space"})"}));
  EXPECT_EQ(tk.call({"focus"}), canvas);
  // Ctrl+Alt+Shift gives the keyboard back.
  type({XK_Control_L, XK_Alt_L, XK_Shift_L});
  ASSERT_TRUE(pump_until(hint_hidden));
  EXPECT_TRUE(keyboard_free());
  ASSERT_TRUE(pump_until([&] { return inputs.size() >= 6; }));
  EXPECT_EQ(sent().size(), 6u);
  // Leaving and coming back takes it again.
  warp(5, 5);
  ASSERT_TRUE(pump_until([&] { return info("pointerx", canvas) == 5; }));
  warp(left + 100, top + 100);
  ASSERT_TRUE(pump_until(hint_shown));
  EXPECT_FALSE(keyboard_free());
  // The label goes away on its own; the keyboard stays held.
  ASSERT_TRUE(pump_until(hint_hidden, 6000));
  EXPECT_FALSE(keyboard_free());
  viewer->destroy();
  EXPECT_TRUE(keyboard_free()) << "a destroyed viewer holds nothing";
  XCloseDisplay(own);
}

}  // namespace
}  // namespace zuva

