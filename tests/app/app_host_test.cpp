// The host's road: a scripted viewer asks the App through the real relay, the user allows it, and
// the App streams its real (Xvfb) screen, applies input and exchanges the clipboard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "app_harness.hpp"
#include "support/relay_process.hpp"
#include "session_partner.hpp"
#include "support/clipboard_manager.hpp"
#include "support/process.hpp"
#include "support/stderr_capture.hpp"
#include "support/tcp_proxy.hpp"
#include "support/waiting.hpp"
#include "support/x11_desk.hpp"

namespace zuva::test {
namespace {

// Bounds instead of equality leave room for JPEG loss: (250, 4, 3) passes as red, while blue (0,
// 0, 255) already fails on the first channel.
bool is_red(const std::array<int, 3>& rgb) { return rgb[0] > 200 && rgb[1] < 60 && rgb[2] < 60; }

TEST(AppHost, AllowedRequestStreamsMonitorsAndFramesOnlyOnChange) {
  // Allocated without a delete, so it stays for the App's network thread, which runs until the
  // process ends.
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    const std::string id = app.wait_for_id();
    Partner viewer(join(relay->port()));
    viewer.send("connect_request", {{"target_id", id}});
    const auto dialogs = wait_for_dialogs(app, 1);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(permission_message(app, dialogs[0]),
              "Korisnik " + viewer.id() + " želi da se poveže.\nDozvoliti pristup?");
    answer(app, dialogs[0], true);
    const auto started = viewer.control("session_started");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->at("partner_id").as_string(), id);

    const auto monitors = viewer.control("monitor_list");
    ASSERT_TRUE(monitors);
    EXPECT_EQ(monitors->at("monitors"), boost::json::parse(R"([
        {"index":1,"left":0,"top":0,"width":1920,"height":1080},
        {"index":2,"left":1920,"top":0,"width":1920,"height":1080}])"));
    // The desktop is 3840 wide, but a frame carries one monitor, so 1920 by 1080 shows that the
    // session starts with a single monitor and not the whole desktop.
    const auto first = viewer.frame(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 1920u);
    EXPECT_EQ(first->height, 1080u);
    EXPECT_TRUE(eventually([&] { return app.status() == "Povezan sa " + viewer.id(); }, 5s)) << app.status();
    EXPECT_TRUE(app.disconnect_enabled());
    EXPECT_FALSE(app.connect_enabled());

    // A still screen sends nothing; a change is sent.
    ASSERT_TRUE(viewer.settle());
    // This zero means something only after settle: frames still arriving from the start of the
    // session would be counted here too.
    EXPECT_EQ(viewer.frames_within(1s), 0);
    X11Desk desk(std::getenv("DISPLAY"));
    desk.show_picture(solid_picture(200, 200, {255, 0, 0}), 100, 100);
    bool shown = false;
    // A frame grabbed before the picture was drawn may come first, so frames are read until one
    // shows red. The square covers 100 to 300 both ways, which puts the probe at (200, 200) in its
    // centre.
    eventually(
        [&] {
          const auto frame = viewer.frame(200ms);
          shown = frame && is_red(frame_pixel(*frame, 200, 200));
          return shown;
        },
        5s);
    EXPECT_TRUE(shown);
  });
}

TEST(AppHost, ViewerInputMovesThePointer) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    Partner viewer = start_hosting(app, relay->port(), app.wait_for_id());
    X11Desk desk(std::getenv("DISPLAY"));
    // Each target differs from the one before it, so a move that was not applied cannot pass on
    // the old position. All three lie on monitor 1, whose origin is (0, 0), so the sent
    // coordinates equal the desktop's.
    for (const auto& [x, y] : {std::pair{300, 200}, std::pair{1500, 900}, std::pair{0, 0}}) {
      viewer.send("input_event", {{"action", "mouse_move"}, {"x", x}, {"y", y}});
      EXPECT_TRUE(eventually([&] { return desk.pointer_position() == std::pair{x, y}; }, 3s))
          << x << "," << y << " -> " << desk.pointer_position().first << "," << desk.pointer_position().second;
    }
  });
}

TEST(AppHost, SelectMonitorMovesCaptureAndInputAtOnce) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    X11Desk desk(std::getenv("DISPLAY"));
    // Only monitor 2 shows red at (100..300, 100..300) of its own area.
    desk.show_picture(solid_picture(200, 200, {255, 0, 0}), 1920 + 100, 100);
    // The red is already up when the session starts, so no later change on the screen can be the
    // cause of the frame that follows the switch.
    Partner viewer = start_hosting(app, relay->port(), app.wait_for_id());
    const auto first = viewer.frame(5s);
    ASSERT_TRUE(first);
    EXPECT_FALSE(is_red(frame_pixel(*first, 200, 200)));
    ASSERT_TRUE(viewer.settle());

    viewer.send("select_monitor", {{"index", 2}});
    // The screen is still and the earlier frames have been read, so a frame within this second has
    // to come from select_monitor itself.
    const auto switched = viewer.frame(1s);
    ASSERT_TRUE(switched);
    EXPECT_TRUE(is_red(frame_pixel(*switched, 200, 200)));
    viewer.send("input_event", {{"action", "mouse_move"}, {"x", 50}, {"y", 60}});
    // Input coordinates count from the selected monitor's corner: x 50 plus the monitor's left
    // edge 1920 is 1970 on the desktop, while y stays 60.
    EXPECT_TRUE(eventually([&] { return desk.pointer_position() == std::pair{1920 + 50, 60}; }, 3s));

    // An index the host does not have leaves capture and input where they are.
    viewer.send("select_monitor", {{"index", 7}});
    viewer.send("input_event", {{"action", "mouse_move"}, {"x", 70}, {"y", 80}});
    // A new point is used so that the old position cannot pass. Still on monitor 2, x 70 lands at
    // 1990; a fall back to monitor 1 would put it at 70.
    EXPECT_TRUE(eventually([&] { return desk.pointer_position() == std::pair{1920 + 70, 80}; }, 3s));
  });
}

TEST(AppHost, ClipboardTravelsBothWays) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    Partner viewer = start_hosting(app, relay->port(), app.wait_for_id());
    const std::string remote = "sa drugog računara: čćžšđ";
    viewer.send("clipboard_update", {{"text", remote}});
    EXPECT_TRUE(eventually([&] { return clipboard_text() == remote; }, 5s)) << clipboard_text();

    const std::string local = ::testing::TempDir() + "/app_host_clipboard_" + std::to_string(getpid()) + ".txt";
    const std::string copied = "kopirano ovde";
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before xclip opens it.
    std::ofstream(local) << copied;
    // X has no clipboard store: the owning program hands the text out on request. With -quiet
    // xclip stays in the foreground, so this child process is the owner for as long as it runs.
    ChildProcess owner({"xclip", "-quiet", "-selection", "clipboard", "-i", local});
    const auto update = viewer.control("clipboard_update", 5s);
    ASSERT_TRUE(update);
    // Comparing the text also catches an echo: the partner's own text sent back earlier would be
    // the first clipboard_update and would not match.
    EXPECT_EQ(update->at("text").as_string(), copied);
    // What came from the partner is not sent back.
    EXPECT_FALSE(viewer.control("clipboard_update", 1s));
  });
}

// The bar on the host's screen while a session runs: it names the viewer, is on the screen but not
// in the picture the viewer gets, and "Prekini" ends the session for both.
TEST(AppHost, TheBarSaysWhoIsInControlStaysOutOfThePictureAndEndsTheSession) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    X11Desk desk(std::getenv("DISPLAY"));
    // Red where the bar comes (the top centre of the primary monitor, L): what the viewer must see there.
    desk.show_picture(solid_picture(1000, 150, {255, 0, 0}), 460, 0);
    EXPECT_TRUE(app.toplevels(".hostbar").empty() ||
                app.tk({"winfo", "viewable", app.toplevels(".hostbar").front()}) == "0");
    Partner viewer = start_hosting(app, relay->port(), app.wait_for_id());
    std::vector<std::string> bars;
    // The window can exist before it is mapped, so both are awaited. The predicate fills bars as
    // it goes, and viewable is asked only once there is exactly one path to ask about.
    ASSERT_TRUE(eventually([&] { return (bars = app.toplevels(".hostbar")).size() == 1 &&
                                        app.tk({"winfo", "viewable", bars[0]}) == "1"; }, 5s));
    const std::string bar = bars[0];
    EXPECT_EQ(app.tk({bar + ".frame.text", "cget", "-text"}), viewer.id() + " upravlja ovim računarom");
    // Lets Tk finish pending layout first; a window not yet laid out reports a width and height of
    // 1.
    app.tk({"update"});
    const int left = std::stoi(app.tk({"winfo", "rootx", bar})), top = std::stoi(app.tk({"winfo", "rooty", bar}));
    const int width = std::stoi(app.tk({"winfo", "width", bar})), height = std::stoi(app.tk({"winfo", "height", bar}));
    // The red strip spans x 460 to 1460 from the top edge. The bar has to lie inside it, or the
    // red expected at the probes below would prove nothing about the bar.
    ASSERT_EQ(top, 0);
    ASSERT_GT(left, 460);
    ASSERT_LT(left + width, 1460);
    // On the host's screen the bar covers the red.
    const auto on_screen = desk.grab(left + width / 2, top + height / 2, 1, 1);
    EXPECT_FALSE(is_red({on_screen.pixels[0], on_screen.pixels[1], on_screen.pixels[2]}));

    // A change drawn after the bar was shown: the frame that shows it was grabbed with the bar up.
    desk.show_picture(solid_picture(100, 100, {0, 0, 255}), 200, 500);
    std::optional<FrameMessage> after;
    // The blue square covers (200, 500) to (300, 600), so (250, 550) is its centre. Frames without
    // blue there may be older than the bar and are skipped.
    ASSERT_TRUE(eventually([&] {
      after = viewer.frame(200ms);
      return after && frame_pixel(*after, 250, 550)[2] > 200;
    }, 5s));
    // Two opposite corners and the centre, so a bar left out only in part is noticed too. The last
    // column is left + width - 1, which puts the third point two pixels inside, like the first.
    for (const auto& [x, y] : {std::pair{left + 2, top + 2}, {left + width / 2, top + height / 2},
                               {left + width - 3, top + height - 3}}) {
      EXPECT_TRUE(is_red(frame_pixel(*after, x, y))) << x << "," << y << " shows the bar";
    }
    EXPECT_TRUE(is_red(frame_pixel(*after, left - 5, top + 5))) << "beside the bar: the desktop";

    app.tk({bar + ".frame.end", "invoke"});
    const auto ended = viewer.control("disconnect");
    ASSERT_TRUE(ended);
    // The bar must be hidden and not destroyed: for a path that no longer exists winfo viewable
    // raises a Tcl error and does not answer "0".
    EXPECT_TRUE(eventually([&] { return app.tk({"winfo", "viewable", bar}) == "0"; }, 5s));
    // Read once without waiting, so the status and the buttons must already be up to date when the
    // bar is found hidden.
    EXPECT_EQ(app.status(), "Veza prekinuta");
    EXPECT_TRUE(app.connect_enabled());
  });
}

TEST(AppHost, ThePartnersClipboardTextStaysAfterTheSession) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    Partner viewer = start_hosting(app, relay->port(), app.wait_for_id());
    // The emoji lies outside the 16-bit range and takes four bytes in UTF-8, so a step that
    // handles only shorter characters would change the text.
    const std::string remote = "ostaje za lepljenje: čćžšđ 😀";
    viewer.send("clipboard_update", {{"text", remote}});
    ASSERT_TRUE(eventually([&] { return clipboard_text() == remote; }, 5s)) << clipboard_text();
    viewer.send("disconnect");
    // The status shows that the App has handled the end of the session; reading the clipboard
    // earlier could find the text before any cleanup had run.
    ASSERT_TRUE(eventually([&] { return app.status() == "Partner je prekinuo vezu."; }, 5s)) << app.status();
    EXPECT_EQ(clipboard_text(), remote) << "read by another program after the session";
  });
}

TEST(AppHost, AtExitThePartnersTextGoesToTheClipboardManager) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  // These outlive the scenario because the manager's thread does: the App asks for the handover
  // only after the scenario has returned.
  const std::string remote = "za menadžer: čćž 😀";
  std::optional<std::string> saved;
  std::thread manager_thread;
  harness.run([&](AppHarness& app) {
    Partner viewer = start_hosting(app, relay->port(), app.wait_for_id());
    viewer.send("clipboard_update", {{"text", remote}});
    ASSERT_TRUE(eventually([&] { return clipboard_text() == remote; }, 5s)) << clipboard_text();
    // The desktop's clipboard manager, which the App asks once its main window is closed.
    std::promise<void> owning;
    auto owned = owning.get_future();
    manager_thread = std::thread([&] {
      X11Desk desk(std::getenv("DISPLAY"));
      TestClipboardManager manager(desk);
      owning.set_value();
      const auto request = manager.wait_request(20s);
      if (!request) return;
      // The text is fetched before the answer goes out, because the App is still the one supplying
      // it and the answer tells it that the handover is over.
      saved = manager.copy_clipboard();
      manager.answer(*request, true);
    });
    // Returning from the scenario closes the main window, so it waits until the manager is in
    // place; otherwise the App could ask while nobody is there to answer.
    owned.wait();
  });
  // An ASSERT that fails early leaves the thread unstarted, and joining that would throw. The join
  // also has to come before saved is read, since the thread writes it.
  if (manager_thread.joinable()) manager_thread.join();
  EXPECT_EQ(saved, remote);
}

TEST(AppHost, ACopyTooLargeForOneMessageIsNotSentAndTheConnectionStays) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    Partner viewer = start_hosting(app, relay->port(), app.wait_for_id());
    // The connected status has to be there first: arriving late, it could replace the message
    // about the large text that is awaited below.
    ASSERT_TRUE(eventually([&] { return app.status() == "Povezan sa " + viewer.id(); }, 5s)) << app.status();
    StderrCapture log;
    std::string big;
    // size() counts bytes, and 12,600,000 is above the 10485760 looked for in the relay's log. The
    // letters š and ž take two bytes each, so the first line is 11 bytes for 9 characters.
    for (int i = 0; big.size() < 12'600'000; ++i) big += "red " + std::to_string(i) + " šž\n";
    const std::string file = ::testing::TempDir() + "/app_host_big_clipboard_" + std::to_string(getpid()) + ".txt";
    std::ofstream(file) << big;
    big.clear();
    const std::vector<std::string> copy{"xclip", "-quiet", "-selection", "clipboard", "-i", file};
    auto owner = std::make_unique<ChildProcess>(copy);
    EXPECT_TRUE(eventually([&] { return app.status() == "Tekst je prevelik za deljenje."; }, 10s)) << app.status();
    EXPECT_EQ(log.count("Clipboard text not shared"), 1u) << log.text();
    EXPECT_FALSE(viewer.control("clipboard_update", 1s));

    // The same connection carries the next copy.
    std::ofstream(file, std::ios::trunc) << "mali tekst";
    // The new xclip starts before the assignment destroys the old process object. It reads the
    // file by itself, so the short text has to be written before this line.
    owner = std::make_unique<ChildProcess>(copy);
    const auto update = viewer.control("clipboard_update", 5s);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->at("text").as_string(), "mali tekst");
    // Taken after the second copy has arrived, so one snapshot covers both. The large text has to
    // be stopped in the App: neither an oversized message nor a lost connection may show up at the
    // relay.
    const std::string relay_log = relay->log();
    EXPECT_EQ(relay_log.find("over 10485760 bytes"), std::string::npos) << relay_log;
    EXPECT_EQ(relay_log.find("lost its connection"), std::string::npos) << relay_log;
    std::remove(file.c_str());
  });
}

TEST(AppHost, PartnerDisconnectStopsEverything) {
  auto* relay = new RelayProcess({"--plain"});
  // The App's bytes toward the relay show whether it still captures and sends.
  auto* proxy = new TcpProxy(0, relay->port());
  AppHarness harness(relay_url(proxy->port()));
  harness.run([&](AppHarness& app) {
    // The viewer joins the relay directly and only the App goes through the proxy, so the byte
    // count holds nothing of the viewer's own traffic.
    Partner viewer = start_hosting(app, relay->port(), app.wait_for_id());
    // Streaming must have begun, or the silence measured later would prove nothing.
    ASSERT_TRUE(viewer.frame(5s));
    viewer.send("disconnect");
    EXPECT_TRUE(eventually([&] { return app.status() == "Partner je prekinuo vezu."; }, 5s)) << app.status();
    EXPECT_TRUE(app.connect_enabled());
    EXPECT_FALSE(app.disconnect_enabled());

    // The baseline is taken after the App has reported the end, so frames sent during the session
    // are left out. The picture drawn next would cause a new frame if capture were still running.
    const auto before = proxy->bytes_up();
    X11Desk desk(std::getenv("DISPLAY"));
    desk.show_picture(solid_picture(400, 400, {0, 0, 255}), 200, 200);
    std::this_thread::sleep_for(1s);  // the absence of frames is what is measured
    // The limit is not zero, which leaves room for small messages on the open connection; a JPEG
    // of a full 1920 by 1080 screen takes far more than 1000 bytes.
    EXPECT_LT(proxy->bytes_up() - before, 1000u);
  });
}

}  // namespace
}  // namespace zuva::test
