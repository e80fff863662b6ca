// A host session on a real (Xvfb) desktop of two monitors, streaming to recording senders: no
// relay, no Tk. The test thread is the network thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/system/system_error.hpp>

#include "client/gui/jpeg_decoder.hpp"
#include "network/network_test_support.hpp"
#include "shared/monitor.hpp"
#include "session/host_session.hpp"
#include "support/stderr_capture.hpp"
#include "support/x11_desk.hpp"

namespace zuva {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// What the session handed to its senders, and how the senders behave.
struct Recorder {
  explicit Recorder(asio::any_io_executor ex) : executor(std::move(ex)) {}

  asio::any_io_executor executor;
  std::vector<ControlMessage> controls;
  std::vector<FrameMessage> frames;
  bool connected = true;
  bool sends_hang = false;  // a send that never completes (a slow relay)
  bool sends_fail = false;  // a transport that closed under the send

  HostSenders senders() {
    return {[this](ControlMessage message) { controls.push_back(std::move(message)); },
            [this](FrameMessage frame) { return send_frame(this, std::move(frame)); },
            [this] { return connected; }};
  }

  static asio::awaitable<void> send_frame(Recorder* self, FrameMessage frame) {
    self->frames.push_back(std::move(frame));
    if (self->sends_fail) throw boost::system::system_error(asio::error::broken_pipe);
    if (!self->sends_hang) co_return;
    asio::steady_timer never(self->executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(asio::use_awaitable);
  }
};

RgbaImage decoded(const FrameMessage& frame) {
  JpegDecoder decoder;
  RgbaImage image;
  decoder.decode(frame.jpeg_data, image);
  return image;
}

bool is_red(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p = image.row(y) + 4 * x;
  return p[0] > 200 && p[1] < 50 && p[2] < 50;
}

test::RgbPicture solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  test::RgbPicture picture{width, height, {}};
  for (int i = 0; i < width * height; ++i) picture.pixels.insert(picture.pixels.end(), {r, g, b});
  return picture;
}

boost::json::object mouse_move(int x, int y) { return {{"action", "mouse_move"}, {"x", x}, {"y", y}}; }

class HostSessionTest : public ::testing::Test {
 protected:
  test::StderrCapture log;
  test::ClientLoop loop;
  Recorder recorder{loop.executor()};
  test::X11Desk desk{std::getenv("DISPLAY")};
  std::unique_ptr<HostSession> session =
      std::make_unique<HostSession>(loop.executor(), recorder.senders(), HostTimings{5ms, 10ms});

  bool frames_reach(std::size_t count) {
    return loop.run_until([&] { return recorder.frames.size() >= count; });
  }
  // Capture attempts run every 10 ms: 300 ms of a still screen is thirty chances to send wrongly.
  std::size_t frames_after_a_while() {
    loop.run_for(300ms);
    return recorder.frames.size();
  }
};

TEST_F(HostSessionTest, SendsTheMonitorListAndThenOnlyChangedScreens) {
  ASSERT_EQ(recorder.controls.size(), 1u);
  EXPECT_EQ(recorder.controls[0].type, MessageType::MONITOR_LIST);
  EXPECT_EQ(monitor_list(recorder.controls[0].payload),
            (std::vector<MonitorRecord>{{1, 0, 0, 1920, 1080}, {2, 1920, 0, 1920, 1080}}));
  EXPECT_TRUE(recorder.frames.empty()) << "streaming starts only when asked";

  session->start_capture_loop();
  ASSERT_TRUE(frames_reach(1));
  EXPECT_EQ(recorder.frames[0].width, 1920u);
  EXPECT_EQ(recorder.frames[0].height, 1080u);
  EXPECT_EQ(frames_after_a_while(), 1u) << "a still screen is sent once";

  desk.show_picture(solid(200, 200, 230, 20, 20), 860, 440);
  ASSERT_TRUE(frames_reach(2));
  EXPECT_TRUE(is_red(decoded(recorder.frames[1]), 960, 540));
  EXPECT_EQ(frames_after_a_while(), 2u);

  // Without a connection the loop ends; a later start streams again from where the screen is.
  recorder.connected = false;
  desk.show_picture(solid(200, 200, 20, 230, 20), 100, 100);
  EXPECT_EQ(frames_after_a_while(), 2u);
  recorder.connected = true;
  session->start_capture_loop();
  EXPECT_TRUE(frames_reach(3));
  EXPECT_EQ(log.count("Capture loop error"), 0u);
}

TEST_F(HostSessionTest, SelectMonitorMovesTheCaptureAndTheInputOffset) {
  desk.show_picture(solid(200, 200, 230, 20, 20), 1920 + 860, 440);  // on R only
  session->start_capture_loop();
  ASSERT_TRUE(frames_reach(1));
  EXPECT_FALSE(is_red(decoded(recorder.frames[0]), 960, 540)) << "monitor 1 (L) comes first";
  session->handle_input(mouse_move(10, 20));
  EXPECT_EQ(desk.pointer_position(), std::make_pair(10, 20));

  session->select_monitor(2);
  ASSERT_TRUE(frames_reach(2)) << "the switch is sent although nothing changed";
  EXPECT_TRUE(is_red(decoded(recorder.frames[1]), 960, 540));
  session->handle_input(mouse_move(10, 20));
  EXPECT_EQ(desk.pointer_position(), std::make_pair(1930, 20));

  session->select_monitor(7);
  session->handle_input(mouse_move(5, 5));
  EXPECT_EQ(desk.pointer_position(), std::make_pair(1925, 5)) << "an unknown monitor changes nothing";
  EXPECT_EQ(frames_after_a_while(), 2u);
  EXPECT_EQ(log.lines_with("Monitor switched"), (std::vector<std::string>{"Monitor switched to 2 (offset 1920,0)",
                                                                          "Monitor switched to 7 (offset 1920,0)"}));
}

TEST_F(HostSessionTest, ResumeSendsAStillScreenOnceAgain) {
  session->start_capture_loop();
  ASSERT_TRUE(frames_reach(1));
  session->resume();
  ASSERT_TRUE(frames_reach(2));
  EXPECT_EQ(frames_after_a_while(), 2u) << "the replaced loop must not stream beside the new one";
}

// Destroyed while the loop waits between captures, and while it waits on a send that never ends.
class HostSessionDestroyTest : public HostSessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HostSessionDestroyTest, StopsTheLoopAndGivesTheDesktopBack) {
  recorder.sends_hang = GetParam();
  session->start_capture_loop();
  ASSERT_TRUE(frames_reach(1));
  loop.run_for(50ms);
  session.reset();
  desk.show_picture(solid(300, 300, 20, 20, 230), 500, 500);
  EXPECT_EQ(frames_after_a_while(), 1u);
  // A session on the same desktop works afterwards: the display connections were given back.
  recorder.sends_hang = false;
  session = std::make_unique<HostSession>(loop.executor(), recorder.senders(), HostTimings{5ms, 10ms});
  session->start_capture_loop();
  EXPECT_TRUE(frames_reach(2));
  EXPECT_EQ(log.count("Capture loop error"), 0u);
  EXPECT_EQ(log.count("Task failed"), 0u);
}

INSTANTIATE_TEST_SUITE_P(While, HostSessionDestroyTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "sending" : "waiting"; });

TEST_F(HostSessionTest, AFailedSendEndsStreamingButInputStillApplies) {
  recorder.sends_fail = true;
  session->start_capture_loop();
  ASSERT_TRUE(frames_reach(1));
  ASSERT_TRUE(loop.run_until([&] { return log.count("Capture loop error") == 1; }));
  EXPECT_NE(log.text().find("[ERROR] Capture loop error: "), std::string::npos);
  desk.show_picture(solid(300, 300, 20, 20, 230), 500, 500);
  EXPECT_EQ(frames_after_a_while(), 1u);
  session->handle_input(mouse_move(33, 44));
  EXPECT_EQ(desk.pointer_position(), std::make_pair(33, 44));
  EXPECT_THROW(session->handle_input(boost::json::object{{"action", "mouse_move"}}), std::runtime_error);
}

}  // namespace
}  // namespace zuva
