// A host session on a real (Xvfb) desktop of two monitors, streaming to recording senders: no
// relay, no Tk. The test thread is the network thread. Full frames only, then with region updates.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/system/system_error.hpp>

#include "client/gui/jpeg_decoder.hpp"
#include "network/network_test_support.hpp"
#include "shared/monitor.hpp"
#include "session/host_session.hpp"
#include "support/process.hpp"
#include "support/stderr_capture.hpp"
#include "support/x11_desk.hpp"

namespace zuva {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// What the session handed to its senders, and how the senders behave.
struct Recorder {
  // The senders and the coroutines below keep a bare pointer to this object, so it has to stay in
  // place and outlive every session that was given its senders.
  explicit Recorder(asio::any_io_executor ex) : executor(std::move(ex)) {}

  asio::any_io_executor executor;
  std::vector<ControlMessage> controls;
  std::vector<FrameMessage> frames;
  std::vector<RegionUpdate> updates;
  std::string kinds;  // "F" per frame, "U" per update, in sending order
  std::function<void(std::uint32_t)> on_update;  // called soon after each update, with its sequence number
  // Read afresh each time the session asks, so a test can drop and restore the connection while
  // the loop runs.
  bool connected = true;
  bool sends_hang = false;  // a send that never completes (a slow relay)
  bool sends_fail = false;  // a transport that closed under the send

  HostSenders senders() {
    return {[this](ControlMessage message) { controls.push_back(std::move(message)); },
            [this](FrameMessage frame) { return send_frame(this, std::move(frame)); },
            [this](RegionUpdate update) { return send_update(this, std::move(update)); },
            [this] { return connected; }};
  }

  // A static function with the recorder as a parameter: the pointer is copied into the coroutine's
  // own frame, whereas a capturing lambda written as a coroutine would depend on the lambda object
  // still existing after a suspension. The frame is recorded before the send finishes, so a send
  // that hangs or fails is counted as well.
  static asio::awaitable<void> send_frame(Recorder* self, FrameMessage frame) {
    self->frames.push_back(std::move(frame));
    self->kinds += 'F';
    co_await finish_send(self);
  }

  static asio::awaitable<void> send_update(Recorder* self, RegionUpdate update) {
    self->updates.push_back(std::move(update));
    self->kinds += 'U';
    // Posted, not called here, so that an acknowledgement reaches the session from outside its own
    // send, as one from the network would. The sequence number is copied because the vector may
    // have grown by the time the handler runs.
    asio::post(self->executor, [self, seq = self->updates.back().sequence] {
      if (self->on_update) self->on_update(seq);
    });
    co_await finish_send(self);
  }

  // Failing takes precedence over hanging, and with neither set the send completes at once. The
  // timer's expiry is the largest time point there is, so the wait ends only when it is cancelled
  // or the coroutine is destroyed.
  static asio::awaitable<void> finish_send(Recorder* self) {
    if (self->sends_fail) throw boost::system::system_error(asio::error::broken_pipe);
    if (!self->sends_hang) co_return;
    asio::steady_timer never(self->executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(asio::use_awaitable);
  }
};

RgbaImage decoded(const std::vector<std::uint8_t>& jpeg) {
  JpegDecoder decoder;
  RgbaImage image;
  decoder.decode(jpeg, image);
  return image;
}

RgbaImage decoded(const FrameMessage& frame) { return decoded(frame.jpeg_data); }

// Pixels are four bytes, red first. The limits leave room for JPEG loss: the tests draw red as
// 230, 20, 20 and it still passes when a channel comes back off by some 25 steps.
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

// Members are destroyed in reverse order, so the session goes first, while the recorder, the loop
// and the desktop it uses still exist. The log is declared first and therefore captures what the
// session prints from its construction on. Nothing is streamed until a test starts the capture
// loop.
class HostSessionTest : public ::testing::Test {
 protected:
  test::StderrCapture log;
  test::ClientLoop loop;
  Recorder recorder{loop.executor()};
  test::X11Desk desk{std::getenv("DISPLAY")};
  std::unique_ptr<HostSession> session =
      std::make_unique<HostSession>(loop.executor(), recorder.senders(), HostTimings{5ms, 10ms});

  // Waits for at least this many frames, so it cannot notice one too many; tests follow it with
  // frames_after_a_while() to check the exact count.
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
  // The list is there before the test has run the loop, so the session hands it over while it is
  // being constructed.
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

  // The square covers 860 to 1059 across and 440 to 639 down, which puts the probed point 960,540
  // at its centre and at the centre of monitor 1.
  desk.show_picture(solid(200, 200, 230, 20, 20), 860, 440);
  ASSERT_TRUE(frames_reach(2));
  EXPECT_TRUE(is_red(decoded(recorder.frames[1]), 960, 540));
  EXPECT_EQ(frames_after_a_while(), 2u);

  // Without a connection the loop ends; a later start streams again from where the screen is.
  recorder.connected = false;
  desk.show_picture(solid(200, 200, 20, 230, 20), 100, 100);
  // The screen did change, so an unchanged count means that the loop noticed the lost connection
  // and stopped sending.
  EXPECT_EQ(frames_after_a_while(), 2u);
  recorder.connected = true;
  session->start_capture_loop();
  EXPECT_TRUE(frames_reach(3));
  EXPECT_EQ(log.count("Capture loop error"), 0u);
}

TEST_F(HostSessionTest, SelectMonitorMovesTheCaptureAndTheInputOffset) {
  // At x 2780 on the desktop the square lies 860 into monitor 2, so the same probe at 960,540 is
  // red in a frame of monitor 2 and not in one of monitor 1.
  desk.show_picture(solid(200, 200, 230, 20, 20), 1920 + 860, 440);  // on R only
  session->start_capture_loop();
  ASSERT_TRUE(frames_reach(1));
  EXPECT_FALSE(is_red(decoded(recorder.frames[0]), 960, 540)) << "monitor 1 (L) comes first";
  session->handle_input(mouse_move(10, 20));
  EXPECT_EQ(desk.pointer_position(), std::make_pair(10, 20));

  session->select_monitor(2);
  ASSERT_TRUE(frames_reach(2)) << "the switch is sent although nothing changed";
  EXPECT_TRUE(is_red(decoded(recorder.frames[1]), 960, 540));
  // The same input as before the switch now lands 1920 further right: coordinates are relative to
  // the captured monitor, and its offset is added.
  session->handle_input(mouse_move(10, 20));
  EXPECT_EQ(desk.pointer_position(), std::make_pair(1930, 20));

  session->select_monitor(7);
  // Monitor 2 is still in force, so x 5 becomes 1925. The log names the monitor that was asked
  // for, 7, together with the offset that was kept.
  session->handle_input(mouse_move(5, 5));
  EXPECT_EQ(desk.pointer_position(), std::make_pair(1925, 5)) << "an unknown monitor changes nothing";
  EXPECT_EQ(frames_after_a_while(), 2u);
  EXPECT_EQ(log.lines_with("Monitor switched"), (std::vector<std::string>{"Monitor switched to 2 (offset 1920,0)",
                                                                          "Monitor switched to 7 (offset 1920,0)"}));
}

TEST_F(HostSessionTest, ResumeSendsAStillScreenOnceAgain) {
  session->start_capture_loop();
  ASSERT_TRUE(frames_reach(1));
  // Nothing has changed on the screen, so a second frame can only come from the resume itself.
  session->resume();
  ASSERT_TRUE(frames_reach(2));
  EXPECT_EQ(frames_after_a_while(), 2u) << "the replaced loop must not stream beside the new one";
}

// Destroyed while the loop waits between captures, and while it waits on a send that never ends.
class HostSessionDestroyTest : public HostSessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HostSessionDestroyTest, StopsTheLoopAndGivesTheDesktopBack) {
  // False leaves the loop waiting between two captures, true leaves it suspended inside the send
  // of the first frame. It has to be set before the loop starts.
  recorder.sends_hang = GetParam();
  session->start_capture_loop();
  ASSERT_TRUE(frames_reach(1));
  // Gives the loop time to settle into the wait under test before the session is destroyed beneath
  // it.
  loop.run_for(50ms);
  session.reset();
  // A change that a surviving loop would send as a second frame.
  desk.show_picture(solid(300, 300, 20, 20, 230), 500, 500);
  EXPECT_EQ(frames_after_a_while(), 1u);
  // A session on the same desktop works afterwards: the display connections were given back.
  recorder.sends_hang = false;
  // The recorder keeps its counts across sessions, so the second frame overall is the first one of
  // this session.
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
  // The recorder stores a frame before it throws, so the failed send still counts as one.
  ASSERT_TRUE(frames_reach(1));
  ASSERT_TRUE(loop.run_until([&] { return log.count("Capture loop error") == 1; }));
  EXPECT_NE(log.text().find("[ERROR] Capture loop error: "), std::string::npos);
  // A fresh change after the error: the count staying at one shows that the loop does not start
  // itself again.
  desk.show_picture(solid(300, 300, 20, 20, 230), 500, 500);
  EXPECT_EQ(frames_after_a_while(), 1u);
  session->handle_input(mouse_move(33, 44));
  EXPECT_EQ(desk.pointer_position(), std::make_pair(33, 44));
  // A move without coordinates throws to the caller, unlike an error in the capture loop, which is
  // logged and ends the loop.
  EXPECT_THROW(session->handle_input(boost::json::object{{"action", "mouse_move"}}), std::runtime_error);
}

// With regions on: the viewer's picture as the recorded messages build it, and what they cost.
class HostRegionsTest : public HostSessionTest {
 protected:
  // Long waits by default, so that only what a test wants falls due; a still screen is looked at
  // again only when the desktop reports drawing.
  void start(HostTimings timings) {
    // The new session is built before the fixture's own one is released, so both exist for a
    // moment; the old one never started its loop. Regions are turned on before the start, so the
    // first loop already runs in that mode.
    session = std::make_unique<HostSession>(loop.executor(), recorder.senders(), timings);
    session->set_regions(true);
    session->start_capture_loop();
  }
  void acknowledge_every_update() {
    recorder.on_update = [this](std::uint32_t seq) { session->handle_frame_ack(boost::json::object{{"seq", seq}}); };
  }
  // The first full frame, then two changes sent as two updates: the window is full.
  void fill_the_window(HostTimings timings) {
    start(timings);
    ASSERT_TRUE(frames_reach(1));
    desk.show_picture(solid(64, 64, 230, 20, 20), 0, 0);
    // Waiting here gives each change an update of its own; drawn together, both could go out in
    // one and leave the window half empty. Each square is exactly one 64-pixel tile, as 640 is ten
    // tiles. An ASSERT only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(updates_reach(1));
    desk.show_picture(solid(64, 64, 20, 230, 20), 640, 0);
    ASSERT_TRUE(updates_reach(2));
  }
  bool updates_reach(std::size_t count) {
    return loop.run_until([&] { return recorder.updates.size() >= count; });
  }
  std::size_t updates_after_a_while() {
    loop.run_for(300ms);
    return recorder.updates.size();
  }
  // The picture from the last full frame with every later update pasted on.
  RgbaImage viewer_picture() {
    // Needs at least one recorded full frame to start from.
    RgbaImage picture = decoded(recorder.frames.back());
    const std::size_t after = recorder.kinds.rfind('F');
    // The number of updates sent before the last full frame is the index of the first one sent
    // after it. With kinds "FUUFU" the last F is at 3, two U stand before it, and only updates[2]
    // is pasted.
    const std::size_t first_update = std::count(recorder.kinds.begin(), recorder.kinds.begin() + after, 'U');
    for (std::size_t u = first_update; u < recorder.updates.size(); ++u) {
      for (const auto& rect : recorder.updates[u].rects) {
        const RgbaImage part = decoded(rect.jpeg_data);
        EXPECT_EQ(part.width, static_cast<int>(rect.width));
        for (int y = 0; y < part.height; ++y) {
          // Rows are copied four bytes to the pixel, in sending order, so where rectangles overlap
          // the later one wins, as it would for a viewer.
          std::copy_n(part.row(y), part.width * 4, picture.row(rect.y + y) + 4 * rect.x);
        }
      }
    }
    return picture;
  }
  // Compares with the area of monitor 1 as it is at this moment, so it is meaningful only while
  // that monitor is captured and every change has been sent.
  double psnr_against_screen() {
    const RgbaImage picture = viewer_picture();
    return test::psnr(test::rgb_picture(picture.pixels.data(), picture.width, picture.height),
                      desk.grab(0, 0, 1920, 1080));
  }
  // Tells a refresh from a lossy update by the JPEG header alone, without decoding the picture:
  // 4:4:4 keeps colour at full resolution. The subsampling starts at -1 because TJSAMP_444 is 0,
  // and a header that could not be read must not pass for a sharp one.
  static bool sharp(const RegionRect& rect) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = -1, colorspace = 0;
    tjDecompressHeader3(handle, rect.jpeg_data.data(), rect.jpeg_data.size(), &width, &height, &subsampling,
                        &colorspace);
    tjDestroy(handle);
    return subsampling == TJSAMP_444;
  }
};

TEST_F(HostRegionsTest, AFullFrameFirstThenUpdatesOfOnlyTheChangedTiles) {
  acknowledge_every_update();
  start({5ms, 10ms, 5ms, 1min, 10s});
  ASSERT_TRUE(frames_reach(1));
  EXPECT_EQ(recorder.frames[0].width, 1920u);
  EXPECT_EQ(updates_after_a_while(), 0u) << "a still screen sends nothing";

  desk.show_picture(solid(200, 200, 230, 20, 20), 860, 440);
  ASSERT_TRUE(updates_reach(1));
  // The change may be spread over several updates, so the rest is given time to arrive before they
  // are added up.
  loop.run_for(100ms);
  // 64-pixel tiles: the picture's tiles span 832..1088 across and 384..640 down.
  std::size_t bytes = 0;
  long long area = 0;
  for (const auto& update : recorder.updates) {
    EXPECT_EQ(update.screen_width, 1920u);
    EXPECT_EQ(update.screen_height, 1080u);
    for (const auto& rect : update.rects) {
      EXPECT_GE(rect.x, 832u);
      EXPECT_GE(rect.y, 384u);
      EXPECT_LE(rect.x + rect.width, 1088u);
      EXPECT_LE(rect.y + rect.height, 640u);
      bytes += rect.jpeg_data.size();
      area += static_cast<long long>(rect.width) * rect.height;
    }
  }
  // The tiles span 1088 - 832 = 256 across and 640 - 384 = 256 down. Being a sum over all updates,
  // the area also exceeds the limit if the whole region is sent twice.
  EXPECT_LE(area, 256 * 256);
  EXPECT_EQ(recorder.frames.size(), 1u);
  const RgbaImage picture = viewer_picture();
  EXPECT_TRUE(is_red(picture, 960, 540));
  EXPECT_GT(psnr_against_screen(), 30.0);
  std::printf("[ figures ] full frame %zu bytes; %zu update(s), %zu bytes for %lld pixels\n",
              recorder.frames[0].jpeg_data.size(), recorder.updates.size(), bytes, area);
  // For example three updates that start at 1 must end at 1 + 3 - 1 = 3.
  EXPECT_EQ(recorder.updates.front().sequence + recorder.updates.size() - 1, recorder.updates.back().sequence)
      << "sequence numbers count up by one";
}

TEST_F(HostRegionsTest, TwoUnacknowledgedUpdatesHoldBackTheNextWhichThenCarriesAllChanges) {
  ASSERT_NO_FATAL_FAILURE(fill_the_window({5ms, 10ms, 5ms, 1min, 10s}));
  desk.show_picture(solid(64, 64, 20, 20, 230), 0, 640);
  desk.show_picture(solid(64, 64, 230, 230, 20), 640, 640);
  EXPECT_EQ(updates_after_a_while(), 2u) << "the window is full";

  // One acknowledgement frees one place, so exactly one more update may follow, and it has to
  // carry both changes that were held back.
  session->handle_frame_ack(boost::json::object{{"seq", recorder.updates[0].sequence}});
  ASSERT_TRUE(updates_reach(3));
  EXPECT_EQ(updates_after_a_while(), 3u) << "updates 2 and 3 are in flight";
  const RgbaImage picture = viewer_picture();
  EXPECT_TRUE(is_red(picture, 32, 32));
  // Row 672 is 32 below the top of the two later squares, and columns 32 and 672 are 32 in from
  // their left edges: the middle of each.
  const std::uint8_t* blue = picture.row(672) + 4 * 32;
  const std::uint8_t* yellow = picture.row(672) + 4 * 672;
  EXPECT_GT(blue[2], 200) << "both later changes went into the third update";
  EXPECT_GT(yellow[0], 200);
  EXPECT_GT(yellow[1], 200);

  // An acknowledgement of something never sent, or a malformed one, changes nothing.
  session->handle_frame_ack(boost::json::object{{"seq", recorder.updates[2].sequence + 5}});
  // The right number in the wrong type: a string is malformed even if its text is a sequence
  // number that was sent.
  session->handle_frame_ack(boost::json::object{{"seq", "3"}});
  desk.show_picture(solid(64, 64, 230, 20, 20), 1280, 0);
  EXPECT_EQ(updates_after_a_while(), 3u);
  // Only the malformed one is logged; the number that was never sent is passed over without this
  // line.
  EXPECT_EQ(log.count("frame_ack without a valid seq ignored"), 1u);

  // A viewer that lost track asks for a full frame, and gets one however full the window was.
  session->handle_frame_ack(boost::json::object{{"seq", recorder.updates[0].sequence}, {"full_frame", true}});
  ASSERT_TRUE(frames_reach(2));
  // The square at 1280,0 was drawn while the window was full and never went out as an update, so
  // the full frame has to bring it.
  EXPECT_TRUE(is_red(decoded(recorder.frames[1]), 1300, 20));
  EXPECT_EQ(recorder.kinds.back(), 'F');
}

// A late acknowledgement is not a lost update (a slow link): the host waits for it, and sends no
// full frame that would crowd the link further. A change of the whole screen goes as an update
// too, so that it waits for the window like any other.
TEST_F(HostRegionsTest, WholeScreenChangesWaitInTheWindowForAnAcknowledgementHoweverLate) {
  start({5ms, 10ms, 5ms, 1min, 10s});
  ASSERT_TRUE(frames_reach(1));
  // The blue value runs 50, 110, 170, 230, so each round changes every tile and the last picture
  // can be told from those before it.
  for (int i = 0; i < 4; ++i) {
    desk.show_picture(solid(1920, 1080, 20, 20, static_cast<std::uint8_t>(50 + 60 * i)), 0, 0);
    loop.run_for(30ms);
  }
  EXPECT_EQ(updates_after_a_while(), 2u) << "two whole pictures in flight, then the window is full";
  EXPECT_EQ(recorder.kinds, "FUU") << "no full frame beside them";
  for (const auto& update : recorder.updates) {
    long long covered = 0;
    for (const auto& rect : update.rects) covered += static_cast<long long>(rect.width) * rect.height;
    EXPECT_EQ(covered, 1920LL * 1080) << "update " << update.sequence << " holds the whole picture";
  }
  EXPECT_EQ(log.count("full frame"), 0u) << log.text();

  // Only the second update is acknowledged and the first never is, yet this is enough for the next
  // one to go out.
  session->handle_frame_ack(boost::json::object{{"seq", recorder.updates[1].sequence}});
  ASSERT_TRUE(updates_reach(3));
  EXPECT_EQ(recorder.kinds, "FUUU");
  const std::uint8_t* shown = viewer_picture().row(540) + 4 * 960;
  EXPECT_NEAR(shown[2], 230, 8) << "the third carries the newest picture";
}

TEST_F(HostRegionsTest, RegionsThatStopChangingAreSentOnceMoreSharp) {
  acknowledge_every_update();
  // The last wait is 80 ms here against 10 s in the tests above, so that the sharp resend falls
  // due within the test.
  start({5ms, 10ms, 5ms, 1min, 80ms});
  ASSERT_TRUE(frames_reach(1));
  // 128 pixels from 256 on cover exactly four tiles, two by two. The small squares drawn next
  // reach at most 8 * 4 + 16 = 48 into the window, so they change the top left tile only.
  const Window window = desk.show_picture(solid(128, 128, 230, 20, 20), 256, 256);
  for (int step = 0; step < 5; ++step) {
    desk.draw_picture(window, solid(16, 16, 20, 20, static_cast<std::uint8_t>(40 * step)), 8 * step, 8 * step);
    loop.run_for(20ms);
  }
  // Each change was sent lossy; once the window is still its tiles come once more, 4:4:4.
  loop.run_for(500ms);
  // Finds the rectangle a viewer would end up showing at a point: the last one in sending order
  // that covers it. The pointer leads into the recorder's vector, so it holds only until the loop
  // runs again and another update is recorded.
  const auto last_rect_at = [&](std::uint32_t x, std::uint32_t y) -> const RegionRect* {
    const RegionRect* last = nullptr;
    for (const auto& update : recorder.updates) {
      for (const auto& rect : update.rects) {
        if (x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height) last = &rect;
      }
    }
    return last;
  };
  // One point in each of the four tiles, whose borders are at 256, 320 and 384.
  for (const auto& [x, y] : {std::pair{260u, 260u}, {380u, 260u}, {260u, 380u}, {380u, 380u}}) {
    const RegionRect* last = last_rect_at(x, y);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(sharp(*last)) << x << "," << y;
  }
  // The point 300,300 is in the top left tile, the one that kept changing, and must have been sent
  // without 4:4:4 at least once.
  const bool some_lossy = std::any_of(recorder.updates.begin(), recorder.updates.end(), [](const RegionUpdate& u) {
    return std::any_of(u.rects.begin(), u.rects.end(), [](const RegionRect& r) {
      return !sharp(r) && r.x <= 300 && r.x + r.width > 300 && r.y <= 300 && r.y + r.height > 300;
    });
  });
  EXPECT_TRUE(some_lossy) << "a change goes out lossy first";
  // The first wait lets through whatever is still on its way, the second must add nothing: a
  // refresh must not itself count as a change and cause another.
  const std::size_t settled = updates_after_a_while();
  EXPECT_EQ(updates_after_a_while(), settled) << "a refreshed screen sends nothing more";
  EXPECT_GT(psnr_against_screen(), 40.0);
  std::size_t lossy = 0, refreshed = 0;
  for (const auto& update : recorder.updates) {
    // The conditional yields the variable itself, so the size is added to whichever of the two
    // totals fits.
    for (const auto& rect : update.rects) (sharp(rect) ? refreshed : lossy) += rect.jpeg_data.size();
  }
  std::printf("[ figures ] %zu updates: %zu bytes lossy, %zu bytes refresh (whole screen included)\n",
              recorder.updates.size(), lossy, refreshed);
}

TEST_F(HostRegionsTest, TurnedOnWhileStreamingThenDestroyedWhileTheWindowIsFull) {
  session->start_capture_loop();
  ASSERT_TRUE(frames_reach(1));
  // Turning regions on replaces the running loop, so a full frame comes although the screen has
  // not changed.
  session->set_regions(true);
  ASSERT_TRUE(frames_reach(2)) << "the loop in the new mode starts with a full frame";
  desk.show_picture(solid(64, 64, 230, 20, 20), 0, 0);
  ASSERT_TRUE(updates_reach(1));
  // With the first update acknowledged, the second and third fill the window again and the fourth
  // drawing is left waiting when the session is destroyed.
  session->handle_frame_ack(boost::json::object{{"seq", recorder.updates[0].sequence}});
  desk.show_picture(solid(64, 64, 20, 230, 20), 640, 0);
  ASSERT_TRUE(updates_reach(2));
  desk.show_picture(solid(64, 64, 20, 20, 230), 0, 640);
  ASSERT_TRUE(updates_reach(3));
  desk.show_picture(solid(64, 64, 230, 230, 20), 640, 640);
  loop.run_for(50ms);  // waiting for an acknowledgement now
  session.reset();
  desk.show_picture(solid(64, 64, 230, 20, 20), 1280, 640);
  EXPECT_EQ(updates_after_a_while(), 3u);
  EXPECT_EQ(recorder.frames.size(), 2u);
  EXPECT_EQ(log.count("Capture loop error"), 0u);
  EXPECT_EQ(log.count("Task failed"), 0u);
}

// The desktop's monitors change under a running session, in either mode.
class HostMonitorChangeTest : public HostRegionsTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Monitors belong to the X server and outlast the test, so R has to be put back for the tests
  // that follow. It is deleted first because a test that failed early may have left it in place;
  // if it is already gone that command fails, and its result is ignored for this reason.
  void TearDown() override {
    const std::string display = std::getenv("DISPLAY");
    test::run_command({"xrandr", "-d", display, "--delmonitor", "R"});
    // Size in pixels over size in millimetres for each direction, then the position: 1920 by 1080
    // at 1920,0, tied to no output.
    test::run_command({"xrandr", "-d", display, "--setmonitor", "R", "1920/508x1080/286+1920+0", "none"});
  }
};

TEST_P(HostMonitorChangeTest, AGoneMonitorGivesWayToMonitorOneWithANewListAndAFullFrame) {
  session->set_regions(GetParam());
  acknowledge_every_update();
  session->select_monitor(2);
  session->start_capture_loop();
  ASSERT_TRUE(frames_reach(1));
  // Drawn before the monitor is removed, so that the first frame of monitor 1 can be recognised by
  // it.
  desk.show_picture(solid(200, 200, 230, 20, 20), 860, 440);  // on monitor 1 only
  EXPECT_FALSE(is_red(decoded(recorder.frames[0]), 960, 540));

  ASSERT_EQ(test::run_command({"xrandr", "-d", std::getenv("DISPLAY"), "--delmonitor", "R"}).exit_code, 0);
  // The first list came when the session was constructed; the second must follow from the change
  // on the desktop alone, without a call from the test.
  ASSERT_TRUE(loop.run_until([&] { return recorder.controls.size() == 2; }));
  EXPECT_EQ(monitor_list(recorder.controls[1].payload), (std::vector<MonitorRecord>{{1, 0, 0, 1920, 1080}}));
  ASSERT_TRUE(frames_reach(2));
  EXPECT_TRUE(is_red(decoded(recorder.frames.back()), 960, 540)) << "monitor 1 is captured now";
  EXPECT_EQ(log.count("Monitor 2 is gone, capturing monitor 1"), 1u);
  // No monitor was selected again, so the offset of 1920 must have been dropped together with the
  // monitor.
  session->handle_input(mouse_move(10, 20));
  EXPECT_EQ(desk.pointer_position(), std::make_pair(10, 20)) << "input follows to monitor 1";
  EXPECT_EQ(log.count("Capture loop error"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Mode, HostMonitorChangeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "regions" : "full_frames"; });

}  // namespace
}  // namespace zuva
