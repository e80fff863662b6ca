// A host session with regions on streaming straight into a viewer session in the same program, on
// one Xvfb of two monitors: the host captures monitor 2 (R), the viewer's window sits on monitor 1
// (L), at half size and at a size of no simple ratio. The test thread is the network thread and
// the GUI thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include <boost/asio/post.hpp>
#include <tcl.h>

#include "client/gui/tk.hpp"
#include "network/network_test_support.hpp"
#include "session/host_session.hpp"
#include "session/viewer_session.hpp"
#include "shown_picture.hpp"
#include "support/rgb_picture.hpp"
#include "support/stderr_capture.hpp"
#include "support/x11_desk.hpp"

namespace zuva {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct ViewerSize {
  int width, height;
};

class RegionsSessionTest : public ::testing::TestWithParam<ViewerSize> {
 protected:
  void SetUp() override {
    test::keep_the_view_clear(tk);
    background = test::load_picture(ZUVA_SESSION_FIXTURE);
    backdrop = desk.show_picture(background, 1920, 0);
    viewer.start("42");
    ASSERT_TRUE(run_until([&] { return window_number() != 0; }));
    const auto [width, height] = GetParam();
    tk.call({"wm", "geometry", window(), std::to_string(width) + "x" + std::to_string(height) + "+0+0"});
    ASSERT_TRUE(run_until([&] { return tk.call({"winfo", "width", window() + ".canvas"}) == std::to_string(width); }));
    host->select_monitor(2);
    host->start_capture_loop();
  }
  void TearDown() override {
    host.reset();
    viewer.stop();
    settle(50ms);
  }

  // Runs the network loop and Tk's events together until the condition holds.
  bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    return loop.run_until(
        [&] {
          while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) {
          }
          return condition();
        },
        timeout);
  }
  // Runs both for the whole duration.
  void settle(std::chrono::milliseconds duration) { run_until([] { return false; }, duration); }
  std::string window() { return ".viewer" + std::to_string(window_number()); }
  int window_number() {
    const std::string children = tk.call({"winfo", "children", "."});
    const auto at = children.rfind(".viewer");
    return at == std::string::npos ? 0 : std::stoi(children.substr(at + 7));
  }
  std::string shown_photo() {
    if (window_number() == 0) return {};
    const std::string item = tk.call({window() + ".canvas", "find", "all"});
    return item.empty() ? std::string() : tk.call({window() + ".canvas", "itemcget", item, "-image"});
  }
  // PSNR of what the viewer shows on the screen against the host's monitor area-averaged to the
  // shown size (by the tests' own averaging, not the viewer's scaler).
  double shown_psnr() {
    const RgbaImage shown = test::shown_item(tk, window() + ".canvas").pixels;
    return test::psnr(test::rgb_picture(shown.pixels.data(), shown.width, shown.height),
                      test::average_picture(desk.grab(1920, 0, 1920, 1080), shown.width, shown.height));
  }

  test::StderrCapture log;
  test::ClientLoop loop;
  test::X11Desk desk{std::getenv("DISPLAY")};
  Tk tk;
  test::RgbPicture background;
  Window backdrop = 0;
  std::size_t frames = 0, updates = 0, update_bytes = 0;
  ViewerSession viewer{tk, ViewerCallbacks{[this](std::function<void()> callback) {
                                             asio::post(loop.executor(), std::move(callback));
                                           },
                                           [](boost::json::object) {}, [](int) {}, [] {},
                                           [this](boost::json::object ack) {
                                             if (host) host->handle_frame_ack(ack);
                                           }}};
  std::unique_ptr<HostSession> host = [this] {
    auto session = std::make_unique<HostSession>(
        loop.executor(),
        HostSenders{[](ControlMessage) {},
                    [this](FrameMessage frame) -> asio::awaitable<void> {
                      ++frames;
                      viewer.receive_frame(std::move(frame));
                      co_return;
                    },
                    [this](RegionUpdate update) -> asio::awaitable<void> {
                      ++updates;
                      const auto bytes = update.to_bytes();
                      update_bytes += bytes.size();
                      viewer.receive_update(bytes);
                      co_return;
                    },
                    [] { return true; }},
        HostTimings{.refresh_after = 150ms});
    session->set_regions(true);
    return session;
  }();
};

TEST_P(RegionsSessionTest, AfterTypingScrollingAndTheRefreshTheViewerShowsTheHostsPicture) {
  ASSERT_TRUE(run_until([&] { return frames == 1 && !shown_photo().empty(); }));
  // Typing: small dark blocks one after another along a line.
  for (int i = 0; i < 30; ++i) {
    test::RgbPicture glyph{9, 14, std::vector<std::uint8_t>(9 * 14 * 3, static_cast<std::uint8_t>(20 + i))};
    desk.draw_picture(backdrop, glyph, 200 + 11 * i, 300);
    settle(15ms);
  }
  // Scrolling: a band of the picture drawn again a few rows higher each time.
  for (int step = 1; step <= 10; ++step) {
    test::RgbPicture band{800, 400, {}};
    for (int y = 0; y < 400; ++y) {
      const auto* row = &background.pixels[((500 + y + 12 * step) * 1920 + 900) * 3];
      band.pixels.insert(band.pixels.end(), row, row + 800 * 3);
    }
    desk.draw_picture(backdrop, band, 900, 500);
    settle(15ms);
  }
  settle(60ms);
  const double moving = shown_psnr();
  // Still now: the refresh makes it sharp.
  settle(800ms);
  const double refreshed = shown_psnr();
  std::printf("[ figures ] %zu full frame(s), %zu updates, %zu update bytes; PSNR %.1f dB moving, %.1f dB refreshed\n",
              frames, updates, update_bytes, moving, refreshed);
  EXPECT_EQ(frames, 1u) << "no full frame beyond the first";
  EXPECT_GT(updates, 10u);
  EXPECT_GT(moving, 28.0);
  EXPECT_GT(refreshed, 40.0);
  EXPECT_GT(refreshed, moving);
  EXPECT_EQ(log.count("dropped"), 0u) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Shown, RegionsSessionTest, ::testing::Values(ViewerSize{960, 540}, ViewerSize{1857, 1045}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace zuva
