/*
 * Paints known gradients on virtual X servers, grabs them with ScreenCapture, and compares the
 * decoded JPEG frames or the raw grabs with what was painted. A connection of the test's own does
 * the drawing, so the capture has to find a change from the screen itself. The two-monitor tests
 * share one server and repaint it before each test; the one-monitor and depth tests start their
 * own. capture() returns nothing while the picture is unchanged, so the results depend on how
 * often it was called before. The last two tests need no display: they check the MD5 text and the
 * encoder's byte orders.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/capture/screen_capture.hpp"
// Xlib's macros (Bool, None) must come after the Boost.JSON headers.
#include "support/x11_desk.hpp"
#include "support/process.hpp"
#include "support/xvfb.hpp"

namespace zuva {
namespace {

using test::Rgb;
using test::RgbPicture;

// Smooth gradients (JPEG keeps them well), different on the two monitors of 1920x1080.
Rgb left_colour(int x, int y) { return {std::uint8_t(x * 255 / 1920), std::uint8_t(y * 255 / 1080), 40}; }
// Coordinates count from the monitor's own corner, not the desktop's. At the centre (960, 540) the
// left picture is {127, 127, 40} and this one {200, 127, 127}.
Rgb right_colour(int x, int y) { return {200, std::uint8_t(x * 255 / 1920), std::uint8_t(y * 255 / 1080)}; }
// The colour functions divide by 1920 and 1080 whatever the size asked for, so a smaller picture
// is the top left part of the big one, not a scaled copy. The resize and depth tests rely on this.
RgbPicture left_pattern(int w, int h) { return test::make_picture(w, h, left_colour); }
RgbPicture right_pattern(int w, int h) { return test::make_picture(w, h, right_colour); }

// A 3840x1080 screen split into two RandR monitors, each painted with its own pattern.
class TwoMonitorCapture : public ::testing::Test {
 protected:
  // One server serves the whole suite. make_default() has to come before the first ScreenCapture,
  // which is built without a display name.
  static void SetUpTestSuite() {
    xvfb = new test::XvfbDisplay("3840x1080x24");
    xvfb->add_two_monitors();
    xvfb->make_default();
    client = new test::X11Desk(xvfb->name());
  }
  // The connection goes before the server it is connected to.
  static void TearDownTestSuite() {
    delete client;
    delete xvfb;
  }
  // Tests leave drawings on the shared root, so both halves are painted again. The new
  // ScreenCapture starts on monitor 1 with no digest, so its first capture gives a frame.
  void SetUp() override {
    client->paint(client->root(), 0, 0, left_pattern(1920, 1080));
    client->paint(client->root(), 1920, 0, right_pattern(1920, 1080));
    capture = std::make_unique<ScreenCapture>();
  }
  void TearDown() override { capture->close(); }

  static inline test::XvfbDisplay* xvfb = nullptr;
  static inline test::X11Desk* client = nullptr;
  std::unique_ptr<ScreenCapture> capture;
};

TEST_F(TwoMonitorCapture, ListsBothMonitorsWithoutTheWholeDesktop) {
  // Each record is the index, then left, top, width and height in desktop coordinates. Indices
  // start at 1, and the offset below shows that the first monitor is selected from the start.
  const std::vector<MonitorRecord> expected{{1, 0, 0, 1920, 1080}, {2, 1920, 0, 1920, 1080}};
  EXPECT_EQ(capture->get_monitors(), expected);
  EXPECT_EQ(capture->monitor_offset(), std::make_pair(0, 0));
}

TEST_F(TwoMonitorCapture, FramesShowTheSelectedMonitorsPixels) {
  const auto first = capture->capture();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 1920u);
  EXPECT_EQ(first->height, 1080u);
  const RgbPicture left = test::decode_jpeg(first->jpeg_data);
  // JPEG loss stays below 3. Between the two patterns red differs by about 84 on average, green by
  // 85 and blue by 94, so the limit of 40 surely tells the monitors apart.
  EXPECT_LT(test::mean_difference(left, left_pattern(1920, 1080)), 3.0);
  EXPECT_GT(test::mean_difference(left, right_pattern(1920, 1080)), 40.0);

  capture->set_monitor(2);
  // The offset follows the selection at once, before anything is captured from the new monitor.
  EXPECT_EQ(capture->monitor_offset(), std::make_pair(1920, 0));
  const auto second = capture->capture();
  ASSERT_TRUE(second);
  const RgbPicture right = test::decode_jpeg(second->jpeg_data);
  EXPECT_LT(test::mean_difference(right, right_pattern(1920, 1080)), 3.0);
  EXPECT_GT(test::mean_difference(right, left_pattern(1920, 1080)), 40.0);
}

TEST_F(TwoMonitorCapture, DigestDecidesWhichCapturesGiveFrames) {
  const RgbPicture blot = test::solid_picture(64, 64, {255, 255, 255});
  struct Step {
    const char* what;
    std::function<void()> act;
    bool frame_expected;
    int monitor_after;
  };
  // The steps build on each other, so their order matters. Valid indices here are 1 and 2; 0, 3
  // and -1 leave both the selection and the digest alone, so the next capture gives nothing. The
  // blot at x = 2000 lies 80 pixels inside monitor 2 and cannot alter the digest of monitor 1.
  const std::vector<Step> steps{
      {"first capture", [] {}, true, 1},
      {"unchanged screen", [] {}, false, 1},
      {"set_monitor(0) is ignored", [&] { capture->set_monitor(0); }, false, 1},
      {"set_monitor(list length) is ignored", [&] { capture->set_monitor(3); }, false, 1},
      {"set_monitor(-1) is ignored", [&] { capture->set_monitor(-1); }, false, 1},
      {"set_monitor of the selected monitor resets the digest", [&] { capture->set_monitor(1); }, true, 1},
      {"drawing on the selected monitor", [&] { client->paint(client->root(), 100, 100, blot); }, true, 1},
      {"drawing on the other monitor", [&] { client->paint(client->root(), 2000, 100, blot); }, false, 1},
      {"switch to monitor 2", [&] { capture->set_monitor(2); }, true, 2},
      {"unchanged monitor 2", [] {}, false, 2},
      {"reset_digest", [&] { capture->reset_digest(); }, true, 2},
      {"unchanged after the reset", [] {}, false, 2},
  };
  for (const auto& step : steps) {
    step.act();
    // Exactly one capture per step: a second call would find the change already used up.
    EXPECT_EQ(capture->capture().has_value(), step.frame_expected) << step.what;
    EXPECT_EQ(capture->monitor_offset().first, step.monitor_after == 1 ? 0 : 1920) << step.what;
  }
}

TEST_F(TwoMonitorCapture, DrawingInsideAWindowCountsAsAChange) {
  ASSERT_TRUE(capture->capture());
  // This second capture shows that the screen is at rest, so that the next frame can come from
  // nothing but the next action. The pair is repeated below once the window is up.
  ASSERT_FALSE(capture->capture());
  const Window window = client->make_window(50, 50, 200, 200, 0);
  ASSERT_TRUE(capture->capture());
  ASSERT_FALSE(capture->capture());
  // The paint goes to the child window, not to the root, so the grab has to include what windows
  // on the root contain.
  client->paint(window, 10, 10, test::solid_picture(32, 32, {0, 0, 255}));
  EXPECT_TRUE(capture->capture());
  XDestroyWindow(client->display(), window);
  // XDestroyWindow only queues its request. XSync returns once the server has carried it out, so
  // the capture cannot run ahead of it.
  XSync(client->display(), False);
  EXPECT_TRUE(capture->capture()) << "the uncovered root shows again";
}

// The host's own bar over the desktop is kept out of the picture: where it lies, frames and grabs
// show what the last grab before it held, black where none did, and the desktop again once the
// mask is lifted.
TEST_F(TwoMonitorCapture, AMaskedAreaShowsWhatTheLastGrabHeldThere) {
  const ScreenRect area{800, 0, 320, 40};
  // Gives the mean of each channel over r, cut to a whole number. r must not be empty, as its
  // pixel count is the divisor, and must lie inside the frame, since nothing is clipped.
  const auto mean_in = [](const RgbPicture& frame, const ScreenRect& r) {
    long sum[3] = {0, 0, 0};
    for (int y = r.top; y < r.top + r.height; ++y) {
      for (int x = r.left; x < r.left + r.width; ++x) {
        // Pixels are three bytes each, row after row: in a frame 1920 wide, (808, 8) starts at
        // byte (8 * 1920 + 808) * 3 = 48504.
        for (int c = 0; c < 3; ++c) sum[c] += frame.pixels[(static_cast<std::size_t>(y) * frame.width + x) * 3 + c];
      }
    }
    const long n = static_cast<long>(r.width) * r.height;
    return std::array<long, 3>{sum[0] / n, sum[1] / n, sum[2] / n};
  };
  // Eight pixels are cut from each side, which leaves {808, 8, 304, 24}.
  const ScreenRect inside{area.left + 8, area.top + 8, area.width - 16, area.height - 16};  // clear of JPEG bleeding
  const auto pattern_there = mean_in(left_pattern(1920, 1080), inside);

  // Masked before any grab: black there, the desktop around it.
  capture->mask_area(area);
  const auto first = capture->capture();
  ASSERT_TRUE(first);
  RgbPicture shown = test::decode_jpeg(first->jpeg_data);
  for (const long channel : mean_in(shown, inside)) EXPECT_LT(channel, 6);
  // The black area hardly counts here: it is 12800 of 2073600 pixels, about 0.6 percent, and adds
  // some 0.35 to the mean difference.
  EXPECT_LT(test::mean_difference(shown, left_pattern(1920, 1080)), 3.0);

  // Masked after a grab of the desktop: a window shown over the area (the bar) stays out.
  capture->mask_area(std::nullopt);
  // This grab, made with the mask lifted, supplies the desktop pixels that the masked area shows
  // from here on.
  ASSERT_TRUE(capture->capture());
  capture->mask_area(area);
  const Window bar = client->show_picture(test::solid_picture(area.width, area.height, {0, 250, 0}), area.left, area.top);
  ASSERT_FALSE(capture->capture()) << "the bar changes nothing of the picture";
  // The picture is the same as before, so without the reset there would be no frame to look at.
  capture->reset_digest();
  const auto masked = capture->capture();
  ASSERT_TRUE(masked);
  shown = test::decode_jpeg(masked->jpeg_data);
  const auto there = mean_in(shown, inside);
  // The pattern there is about {127, 4, 40} and the bar {0, 250, 0}, so a bar that leaked through
  // would fail on every channel.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(there[c], pattern_there[c], 6) << c;
  // The grabs that region updates are made from leave it out as well.
  capture->reset_digest();  // a whole grab
  const auto grab = capture->grab_damage();
  ASSERT_TRUE(grab);
  // pitch is the length of a row in bytes, and a pixel takes four. This is (900, 20), well inside
  // the area; byte 1 is green, 4 in the pattern and 250 in the bar.
  const std::uint8_t* pixel = grab->pixels.data + (area.top + 20) * grab->pixels.pitch + (area.left + 100) * 4;
  EXPECT_LT(pixel[1], 200) << "green of the bar in the grab";

  // Lifted: the window is in the picture.
  capture->mask_area(std::nullopt);
  const auto lifted = capture->capture();
  ASSERT_TRUE(lifted);
  const auto bar_shown = mean_in(test::decode_jpeg(lifted->jpeg_data), inside);
  EXPECT_GT(bar_shown[1], 230);
  EXPECT_LT(bar_shown[0], 20);
  // SetUp paints the root alone, so a window left behind would cover the pattern in later tests.
  client->destroy_window(bar);
}

TEST_F(TwoMonitorCapture, MonitorThatChangedSizeIsGrabbedAtItsNewSize) {
  capture->set_monitor(2);
  ASSERT_TRUE(capture->capture());
  // Replaces monitor R. The geometry gives pixels/millimetres for width, then for height, then the
  // position; "none" ties the monitor to no output. A failed ASSERT leaves just this lambda, not
  // the test.
  const auto resize = [&](const std::string& geometry) {
    ASSERT_EQ(test::run_command({"xrandr", "-d", xvfb->name(), "--delmonitor", "R"}).exit_code, 0);
    ASSERT_EQ(test::run_command({"xrandr", "-d", xvfb->name(), "--setmonitor", "R", geometry, "none"}).exit_code, 0);
  };
  resize("1000/264x500/132+1920+0");
  // Neither set_monitor() nor reset_digest() is called after the resize: the capture has to notice
  // the new size itself and give a frame for it.
  const auto smaller = capture->capture();
  ASSERT_TRUE(smaller);
  EXPECT_EQ(smaller->width, 1000u);
  EXPECT_EQ(smaller->height, 500u);
  EXPECT_LT(test::mean_difference(test::decode_jpeg(smaller->jpeg_data), right_pattern(1000, 500)), 3.0);
  // Later tests share this server and expect monitor 2 at full size.
  resize("1920/508x1080/286+1920+0");
  const auto restored = capture->capture();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->width, 1920u);
}

TEST(OneMonitorCapture, ListsOneMonitorWithIndexOne) {
  test::XvfbDisplay xvfb("640x480x24");
  xvfb.make_default();
  ScreenCapture capture;
  const std::vector<MonitorRecord> expected{{1, 0, 0, 640, 480}};
  EXPECT_EQ(capture.get_monitors(), expected);
  // With a single monitor index 2 does not exist, so the call is ignored and the offset stays at
  // the origin.
  capture.set_monitor(2);
  EXPECT_EQ(capture.monitor_offset(), std::make_pair(0, 0));
  const auto frame = capture.capture();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 640u);
  EXPECT_EQ(frame->height, 480u);
  EXPECT_FALSE(capture.capture());
  capture.close();
}

// Hosts at depth 16 and 30 send the picture as well: converted before encoding, in both modes.
class OtherDepthCapture : public ::testing::TestWithParam<int> {};

TEST_P(OtherDepthCapture, FramesAndGrabsShowTheScreensPixels) {
  test::XvfbDisplay xvfb("640x480x" + std::to_string(GetParam()));
  xvfb.make_default();
  test::X11Desk client(xvfb.name());
  client.paint(client.root(), 0, 0, left_pattern(640, 480));
  ScreenCapture capture;
  const auto frame = capture.capture();
  ASSERT_TRUE(frame);
  // The limit is looser than at depth 24: with 16 bits red has 32 levels, about 8 apart, so the
  // screen itself holds rounded colours.
  EXPECT_LT(test::mean_difference(test::decode_jpeg(frame->jpeg_data), left_pattern(640, 480)), 4.0);

  // The capture above has used up the first frame; the reset makes the coming grab a full one.
  capture.reset_digest();
  const auto grab = capture.grab_damage();
  ASSERT_TRUE(grab);
  EXPECT_TRUE(grab->full) << "after a reset the grab is new to the viewer";
  ASSERT_EQ(grab->pixels.layout, PixelLayout::bgrx);
  // Row 300, column 320. In bgrx order blue is byte 0 and red byte 2; the pattern there is {42,
  // 70, 40}.
  const std::uint8_t* pixel = grab->pixels.data + 300 * grab->pixels.pitch + 320 * 4;
  const Rgb expected = left_colour(320, 300);
  EXPECT_NEAR(pixel[2], expected.r, 5);
  EXPECT_NEAR(pixel[1], expected.g, 5);
  EXPECT_NEAR(pixel[0], expected.b, 5);
  EXPECT_FALSE(capture.grab_damage()) << "nothing drawn since";
  client.paint(client.root(), 100, 50, test::make_picture(10, 10, [](int, int) { return Rgb{0, 0, 255}; }));
  const auto drawn = capture.grab_damage();
  ASSERT_TRUE(drawn);
  EXPECT_FALSE(drawn->full);
  ASSERT_EQ(drawn->damaged.size(), 1u);
  // The damage is exactly the painted square, neither rounded up to blocks nor joined with a
  // neighbour.
  EXPECT_EQ(drawn->damaged[0], (ScreenRect{100, 50, 10, 10}));
  capture.close();
}

// Depth 24 is what the tests above run at.
INSTANTIATE_TEST_SUITE_P(Depth, OtherDepthCapture, ::testing::Values(16, 30));

TEST(FrameEncoding, Md5IsLowerCaseHex) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(md5_hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}),
            "9e107d9d372bb6826bd81d3542a419d6");
  // Empty input is allowed and gives MD5's digest of no bytes.
  EXPECT_EQ(md5_hex({}), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(FrameEncoding, JpegKeepsColoursForBothByteOrders) {
  // One pixel row pattern in both 32-bit layouts: pure red, green, blue bands.
  const int w = 48, h = 16;
  // Each band is 16 pixels wide, so its edges fall on the borders of JPEG's blocks and the colours
  // do not bleed into each other.
  const Rgb bands[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (const PixelLayout layout : {PixelLayout::bgrx, PixelLayout::xrgb}) {
    std::vector<std::uint8_t> pixels(w * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Rgb c = bands[x / 16];
        std::uint8_t* p = &pixels[(y * w + x) * 4];
        // A mix-up of the layouts would show: red stored as xrgb is 0, 255, 0, 0, which read as
        // bgrx is green.
        if (layout == PixelLayout::bgrx) p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 0;
        else p[0] = 0, p[1] = c.r, p[2] = c.g, p[3] = c.b;
      }
    }
    JpegEncoder encoder;
    const RgbPicture decoded = test::decode_jpeg(encoder.encode({pixels.data(), w, h, w * 4, layout}));
    const RgbPicture expected = test::make_picture(w, h, [&](int x, int) { return bands[x / 16]; });
    EXPECT_LT(test::mean_difference(decoded, expected), 12.0);
  }
}

}  // namespace
}  // namespace zuva
