// What the viewer holds whatever its host sends, and the main window's own state: a second start
// replaces the window; a burst of frames, a huge monitor list and frames whose JPEG header claims a
// huge picture leave the GUI thread answering within 100 ms and the memory flat; the ID is copied;
// the windows sit on the primary monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

#include "app_harness.hpp"
#include "scripted_viewing.hpp"
#include "session_partner.hpp"
#include "shown_pixel.hpp"
#include "support/process.hpp"
#include "support/process_usage.hpp"
#include "support/relay_process.hpp"
#include "support/stderr_capture.hpp"
#include "support/waiting.hpp"

namespace zuva::test {
namespace {

using Clock = std::chrono::steady_clock;

long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// The longest a GUI command waits for its answer while `busy` holds, probing every 20 ms; `probe`
// is the command (a click, say).
Clock::duration slowest_answer_while(const std::function<bool()>& busy,
                                     const std::function<void()>& probe, std::chrono::milliseconds at_least) {
  Clock::duration slowest{};
  const Deadline minimum(at_least);
  const Deadline limit(60s);
  while ((busy() || !minimum.passed()) && !limit.passed()) {
    const auto before = Clock::now();
    probe();
    slowest = std::max(slowest, Clock::now() - before);
    std::this_thread::sleep_for(20ms);
  }
  return slowest;
}

TEST(AppState, ASecondStartWhileViewingReplacesTheWindow) {
  auto* server = new WsTestServer();
  AppHarness harness(server->url());
  harness.run([&](AppHarness& app) {
    start_viewing_scripted(*server, app);
    const std::string first = app.toplevels(".viewer").at(0);
    server->send_text(control_text("session_started", {{"session_token", "t2"}, {"partner_id", "111222333"}}));
    ASSERT_TRUE(eventually([&] { return app.tk({"winfo", "exists", first}) == "0"; }, 5s)) << "the earlier window goes";
    ASSERT_TRUE(eventually([&] { return app.toplevels(".viewer").size() == 1; }, 5s));
    const std::string second = app.toplevels(".viewer").at(0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(sent_of_type(*server, "disconnect").empty()) << "replacing it ended nothing";
    app.tk({"eval", app.tk({"wm", "protocol", second, "WM_DELETE_WINDOW"})});
    EXPECT_TRUE(eventually([&] { return sent_of_type(*server, "disconnect").size() == 1; }, 5s));
    EXPECT_TRUE(eventually([&] { return app.toplevels(".viewer").empty(); }, 5s));
  });
}

// 300 full-HD frames at once while the user clicks: each click is handled within 100 ms, the
// newest frame is the one shown and the viewer's memory does not grow with the burst.
TEST(AppState, ABurstOfFramesLeavesClicksQuickAndMemoryFlat) {
  constexpr int FRAMES = 300;
  auto* server = new WsTestServer();
  AppHarness harness(server->url());
  harness.run([&](AppHarness& app) {
    start_viewing_scripted(*server, app, 1920, 1080);
    const std::string canvas = app.toplevels(".viewer").at(0) + ".canvas";
    ASSERT_TRUE(eventually([&] { return !app.tk({canvas, "find", "all"}).empty(); }, 5s));
    // Busy pictures decode slowly; the last one is green.
    const auto busy = cell_image(1920, 1080, 96, 54, [](int c, int r) {
      return std::array<std::uint8_t, 3>{std::uint8_t(c * 37), std::uint8_t(r * 53), std::uint8_t((c + r) * 11)};
    });
    const auto busy_bytes = FrameMessage{1920, 1080, encode_jpeg(busy, 90)}.to_bytes();
    const auto last = solid_frame_bytes(1920, 1080, {0, 220, 0});
    const long rss_before = rss_kib(getpid());

    for (int i = 0; i + 1 < FRAMES; ++i) server->send_binary(busy_bytes);
    server->send_binary(last);
    const int middle_x = std::stoi(app.tk({"winfo", "width", canvas})) / 2;
    const int middle_y = std::stoi(app.tk({"winfo", "height", canvas})) / 2;
    const auto newest_shown = [&] {
      const Rgb shown = shown_pixel(app, canvas, middle_x, middle_y);
      return shown.g > 180 && shown.r < 60;
    };
    int clicks = 0;
    const auto slowest = slowest_answer_while(
        [&] { return !newest_shown(); },
        [&] {
          ++clicks;
          app.tk({"event", "generate", canvas, "<ButtonPress-1>", "-x", 100, "-y", 100});
          app.tk({"event", "generate", canvas, "<ButtonRelease-1>", "-x", 100, "-y", 100});
        },
        500ms);
    const long rss_after = rss_kib(getpid());
    std::printf("[ figures ] %d frames of %zu bytes: %d clicks meanwhile, slowest %lld ms; RSS %ld -> %ld KiB\n", FRAMES,
                busy_bytes.size(), clicks, static_cast<long long>(ms(slowest)), rss_before, rss_after);
    EXPECT_TRUE(newest_shown());
    EXPECT_LT(ms(slowest), 100);
    EXPECT_TRUE(eventually([&] { return sent_of_type(*server, "input_event").size() >= static_cast<std::size_t>(clicks); }, 5s));
    // Every frame queued would be 300 x 8 MiB of pixels; one waiting frame is its JPEG's bytes.
    EXPECT_LT(rss_after - rss_before, 64 * 1024);
  });
}

// A hostile host: a list of 140,000 monitors and frames whose small JPEGs claim 8192 x 8192, twice
// over. Both are dropped before they cost the GUI thread anything; the second round grows nothing.
TEST(AppState, AHugeMonitorListAndHugeClaimedFramesAreDroppedWithTheGuiAnswering) {
  StderrCapture log;
  auto* server = new WsTestServer();
  AppHarness harness(server->url());
  harness.run([&](AppHarness& app) {
    start_viewing_scripted(*server, app);
    const std::string window = app.toplevels(".viewer").at(0);
    server->send_text(control_text(
        "monitor_list", {{"monitors", boost::json::array{{{"index", 1}, {"left", 0}, {"top", 0}, {"width", 800}, {"height", 600}},
                                                         {{"index", 2}, {"left", 800}, {"top", 0}, {"width", 640}, {"height", 480}}}}}));
    // The toolbar's one bar of monitor buttons, replaced with each list it shows.
    const auto monitor_buttons = [&] { return app.tk({"winfo", "children", window + ".toolbar.monitors"}); };
    ASSERT_TRUE(eventually([&] { return !monitor_buttons().empty(); }, 5s));
    const std::string buttons = monitor_buttons();

    boost::json::array monitors;
    for (int i = 1; i <= 140000; ++i) {
      monitors.push_back({{"index", i}, {"left", 0}, {"top", 0}, {"width", 1920}, {"height", 1080}});
    }
    const std::string huge_list = control_text("monitor_list", {{"monitors", monitors}});
    auto claimed = FrameMessage::from_bytes(solid_frame_bytes(64, 64));
    claimed.jpeg_data = with_claimed_size(claimed.jpeg_data, 8192, 8192);
    const auto claimed_bytes = claimed.to_bytes();
    // The list's parse and the frames' reading as they come.
    const auto round = [&](std::size_t count) {
      server->send_text(huge_list);
      for (int i = 0; i < 20; ++i) server->send_binary(claimed_bytes);
      server->send_text(control_text("clipboard_update", {{"text", "round " + std::to_string(count)}}));
      const auto slowest = slowest_answer_while(
          [&] { return log.count("Frame dropped: 8192x8192") < 20 * count; },
          [&] { app.tk({"winfo", "exists", window}); }, 300ms);
      EXPECT_EQ(log.count("Monitor list ignored: 140000 monitors, more than 64"), count) << log.text();
      return slowest;
    };
    const long rss_start = rss_kib(getpid());
    const auto first = round(1);
    const long rss_first = rss_kib(getpid());
    const auto second = round(2);
    const long rss_second = rss_kib(getpid());
    std::printf("[ figures ] %zu-byte list and 20 frames claiming 8192x8192, twice: slowest GUI answer %lld / %lld ms; "
                "RSS %ld -> %ld -> %ld KiB\n",
                huge_list.size(), static_cast<long long>(ms(first)), static_cast<long long>(ms(second)), rss_start,
                rss_first, rss_second);
    EXPECT_LT(ms(first), 100);
    EXPECT_LT(ms(second), 100);
    EXPECT_LT(rss_second - rss_first, 16 * 1024) << "nothing is kept from one round to the next";
    EXPECT_LT(rss_first - rss_start, 128 * 1024) << "a 256 MiB picture was never allocated";
    EXPECT_EQ(monitor_buttons(), buttons) << "no buttons for the huge list";
    EXPECT_EQ(app.toplevels(".viewer"), std::vector<std::string>{window});
  });
}

TEST(AppState, TheIdIsCopiedAndTheWindowsSitOnThePrimaryMonitor) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    const std::string id = app.wait_for_id();
    // Centred on the primary monitor (1920 x 1080 at the left of the 3840 x 1080 screen).
    EXPECT_EQ(app.tk({"wm", "geometry", "."}), "500x500+710+290");
    // Selectable as text, and put on the clipboard whole by "Kopiraj".
    app.tk({".panel.id_box.id", "selection", "range", 0, "end"});
    EXPECT_EQ(app.tk({"selection", "get"}), id);
    app.tk({".panel.id_box.copy", "invoke"});
    EXPECT_EQ(run_command({"xclip", "-o", "-selection", "clipboard"}).output, id);

    Partner viewer(join(relay->port()));
    const std::string dialog = ask(app, viewer, id);
    ASSERT_FALSE(dialog.empty());
    EXPECT_TRUE(eventually([&] { return app.tk({"wm", "geometry", dialog}) == "350x175+785+452"; }, 5s))
        << app.tk({"wm", "geometry", dialog});
    answer(app, dialog, false);
  });
}

}  // namespace
}  // namespace zuva::test
