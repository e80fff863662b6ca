// Session start and resume: the end of a session by a bare disconnect, a host that survives two
// losses of its connection, and a host session that starts only for a viewer its user allowed.
#include <gtest/gtest.h>

#include <regex>

#include "app_harness.hpp"
#include "support/relay_process.hpp"
#include "scripted_server.hpp"
#include "session_partner.hpp"
#include "support/stderr_capture.hpp"
#include "support/tcp_proxy.hpp"
#include "support/waiting.hpp"
#include "support/ws_test_server.hpp"
#include "support/x11_desk.hpp"

namespace zuva::test {
namespace {

// The App asks the scripted server for a host, which starts the session; the session_started sent.
std::string start_viewing(WsTestServer& server, AppHarness& app) {
  greet(server, app);
  app.connect_to("987654321");
  EXPECT_TRUE(eventually([&] { return sent_of_type(server, "connect_request").size() == 1; }, 5s));
  const std::string started =
      control_text("session_started", {{"session_token", "t1"}, {"partner_id", "987654321"}});
  server.send_text(started);
  EXPECT_TRUE(eventually([&] { return app.status() == "Povezan sa 987654321"; }, 5s)) << app.status();
  return started;
}

TEST(AppSession, DisconnectWithoutReasonShowsVezaPrekinuta) {
  auto* server = new WsTestServer();
  AppHarness harness(server->url());
  harness.run([&](AppHarness& app) {
    start_viewing(*server, app);
    ASSERT_TRUE(eventually([&] { return app.toplevels(".viewer").size() == 1; }, 5s));
    server->send_text(control_text("disconnect"));
    EXPECT_TRUE(eventually([&] { return app.status() == "Veza prekinuta"; }, 5s)) << app.status();
    EXPECT_TRUE(eventually([&] { return app.toplevels(".viewer").empty(); }, 5s));
    EXPECT_TRUE(app.connect_enabled());
    EXPECT_FALSE(app.disconnect_enabled());
  });
}

// A host behind a proxy that cuts its connection; the viewer stays on the relay.
struct ResumeWorld {
  RelayProcess* relay = new RelayProcess({"--plain", "--resume-grace", "5"});
  TcpProxy* proxy = new TcpProxy(0, relay->port());
};

// Cuts the host's connection and waits until the relay resumed it (the count-th resume).
// Hosting with the first frame sent and the screen still. The main window is moved off the
// captured monitor, so its own status changes do not count as changes of the screen.
Partner host_a_still_screen(AppHarness& app, ResumeWorld& world) {
  const std::string id = app.wait_for_id();
  app.tk({"wm", "geometry", ".", "+2400+100"});
  Partner viewer = start_hosting(app, world.relay->port(), id);
  EXPECT_TRUE(viewer.frame(5s));
  EXPECT_TRUE(viewer.settle());
  return viewer;
}

void cut_and_resume(ResumeWorld& world, AppHarness& app, std::size_t count) {
  world.proxy->cut_all();
  ASSERT_TRUE(world.relay->wait_for_log("resumed its session as", 10s, count)) << world.relay->log();
  EXPECT_TRUE(eventually([&] { return app.status() == "Ponovo povezan"; }, 5s)) << app.status();
}

TEST(AppSession, ResumedHostSendsExactlyOneFrameOfAStillScreen) {
  ResumeWorld world;
  AppHarness harness(relay_url(world.proxy->port()));
  harness.run([&](AppHarness& app) {
    Partner viewer = host_a_still_screen(app, world);
    cut_and_resume(world, app, 1);
    EXPECT_EQ(viewer.frames_within(1500ms), 1);
    // The input side of the restarted session still works.
    X11Desk desk(std::getenv("DISPLAY"));
    viewer.send("input_event", {{"action", "mouse_move"}, {"x", 123}, {"y", 321}});
    EXPECT_TRUE(eventually([&] { return desk.pointer_position() == std::pair{123, 321}; }, 3s));
  });
}

TEST(AppSession, SecondLossPresentsTheRotatedToken) {
  ResumeWorld world;
  AppHarness harness(relay_url(world.proxy->port()));
  harness.run([&](AppHarness& app) {
    Partner viewer = host_a_still_screen(app, world);
    cut_and_resume(world, app, 1);
    ASSERT_TRUE(viewer.settle());
    cut_and_resume(world, app, 2);
    // A stale token would have been answered "Sesija je istekla." and ended the session.
    EXPECT_EQ(count_occurrences(world.relay->log(), "unknown or expired token"), 0u) << world.relay->log();
    EXPECT_EQ(viewer.frames_within(1500ms), 1);
    EXPECT_FALSE(viewer.control("disconnect", 200ms));
    EXPECT_EQ(app.status(), "Ponovo povezan");
    EXPECT_TRUE(app.disconnect_enabled());
  });
}

// How the user answered before the server announced a session with `partner_id`.
struct StartCase {
  const char* name;
  const char* asking_id;  // a connect_request before the start; none when empty
  bool accept;
  const char* partner_id;
  bool hosts;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class AppSessionStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(AppSessionStart, HostsOnlyForAViewerTheUserAllowed) {
  const StartCase& c = GetParam();
  StderrCapture log;
  auto* server = new WsTestServer();
  AppHarness harness(server->url());
  harness.run([&](AppHarness& app) {
    greet(*server, app);
    if (*c.asking_id != '\0') {
      server->send_text(control_text("connect_request", {{"viewer_id", c.asking_id}}));
      const auto dialogs = wait_for_dialogs(app, 1);
      ASSERT_EQ(dialogs.size(), 1u);
      answer(app, dialogs[0], c.accept);
      ASSERT_TRUE(eventually([&] { return sent_of_type(*server, "connect_response").size() == 1; }, 5s));
      EXPECT_EQ(sent_of_type(*server, "connect_response")[0].at("payload").at("accepted").as_bool(), c.accept);
    }
    server->send_text(control_text("session_started", {{"session_token", "t1"}, {"partner_id", c.partner_id}}));
    const std::string connected = std::string("Povezan sa ") + c.partner_id;
    if (c.hosts) {
      ASSERT_TRUE(eventually([&] { return frames_sent(*server) >= 1; }, 5s));
      EXPECT_EQ(sent_of_type(*server, "monitor_list").size(), 1u);
      EXPECT_TRUE(sent_of_type(*server, "disconnect").empty());
      EXPECT_TRUE(eventually([&] { return app.status() == connected; }, 5s)) << app.status();
      // The allowance was used up by that session: the same start again is refused and ends it.
      server->send_text(control_text("session_started", {{"session_token", "t2"}, {"partner_id", c.partner_id}}));
      ASSERT_TRUE(eventually([&] { return sent_of_type(*server, "disconnect").size() == 1; }, 5s));
      EXPECT_TRUE(eventually([&] { return app.connect_enabled(); }, 5s));
      EXPECT_FALSE(app.disconnect_enabled());
      EXPECT_TRUE(eventually([&] { return app.status() == std::string("Sesija sa ") + c.partner_id + " je odbijena."; }, 5s))
          << app.status();
      EXPECT_EQ(sent_of_type(*server, "monitor_list").size(), 1u);
    } else {
      ASSERT_TRUE(eventually([&] { return sent_of_type(*server, "disconnect").size() == 1; }, 5s));
      // Time for a wrongly started capture to show itself.
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(frames_sent(*server), 0u);
      EXPECT_TRUE(sent_of_type(*server, "monitor_list").empty());
      EXPECT_NE(app.status(), connected);
      EXPECT_TRUE(app.connect_enabled());
    }
    const std::regex refused(std::string("\\[WARNING\\] Refused unrequested session from ") + c.partner_id);
    EXPECT_TRUE(wait_for_log(log.path(), refused, 5s)) << log.text();
  });
}

INSTANTIATE_TEST_SUITE_P(
    Allowance, AppSessionStart,
    ::testing::Values(StartCase{"never_asked", "", false, "111222333", false},
                      StartCase{"refused_in_dialog", "111222333", false, "111222333", false},
                      StartCase{"another_viewer_allowed", "444555666", true, "111222333", false},
                      StartCase{"allowed", "444555666", true, "444555666", true}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// The partner's clipboard text stays through a faulty relay's repeated session_started and after the
// session, and is not sent back.
TEST(AppSession, ThePartnersClipboardTextSurvivesARepeatedStartAndTheEnd) {
  auto* server = new WsTestServer();
  AppHarness harness(server->url());
  harness.run([&](AppHarness& app) {
    const std::string started = start_viewing(*server, app);
    const std::string remote = "od partnera: ćevapi 😀";
    server->send_text(control_text("clipboard_update", {{"text", remote}}));
    ASSERT_TRUE(eventually([&] { return clipboard_text() == remote; }, 5s)) << clipboard_text();
    server->send_text(started);
    server->send_text(control_text("disconnect"));  // handled after the repeated start
    ASSERT_TRUE(eventually([&] { return app.status() == "Veza prekinuta"; }, 5s)) << app.status();
    EXPECT_EQ(clipboard_text(), remote);
    EXPECT_TRUE(sent_of_type(*server, "clipboard_update").empty());
  });
}

}  // namespace
}  // namespace zuva::test
