// Presence as the App lives it: the partner's loss and return on both sides (against a scripted
// relay and through the real one), the note over the viewer's picture while its own link is lost,
// and the end of a session that the user asks for during a loss or within a resume's round trip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "app_harness.hpp"
#include "scripted_viewing.hpp"
#include "session_partner.hpp"
#include "support/relay_process.hpp"
#include "support/rgb_picture.hpp"
#include "support/tcp_proxy.hpp"
#include "support/waiting.hpp"
#include "support/x11_desk.hpp"

namespace zuva::test {
namespace {

constexpr const char* AWAY = "Veza sa partnerom je prekinuta, čekam…";

// The text over the viewer window's picture; "" without one (or without a window).
std::string overlay_text(AppHarness& app) {
  const auto windows = app.toplevels(".viewer");
  if (windows.size() != 1) return "";
  // One command: the note may go between two.
  return app.tk({"eval", "if {[winfo exists " + windows[0] + ".canvas.overlay]} {" + windows[0] +
                             ".canvas.overlay cget -text}"});
}

TEST(AppPresence, AViewerCountsDownThePartnersGraceAndShowsItsOwnLossOnThePicture) {
  auto* server = new WsTestServer();
  AppHarness harness(server->url());
  harness.run([&](AppHarness& app) {
    start_viewing_scripted(*server, app);
    server->send_text(control_text("partner_away", {{"grace_seconds", 3}}));
    EXPECT_TRUE(eventually([&] { return overlay_text(app) == std::string(AWAY) + " 3 s"; }, 5s)) << overlay_text(app);
    EXPECT_TRUE(eventually([&] { return overlay_text(app) == std::string(AWAY) + " 2 s"; }, 3s)) << overlay_text(app);
    EXPECT_EQ(app.status(), AWAY);
    server->send_text(control_text("partner_back", {{"partner_features", boost::json::array{}}}));
    EXPECT_TRUE(eventually([&] { return overlay_text(app).empty(); }, 5s)) << overlay_text(app);
    EXPECT_TRUE(eventually([&] { return app.status() == std::string("Povezan sa ") + PARTNER; }, 5s)) << app.status();

    // Its own link: the note until the relay has taken the session back.
    server->drop(0);
    EXPECT_TRUE(eventually([&] { return overlay_text(app) == "Ponovno povezivanje…"; }, 5s)) << overlay_text(app);
    ASSERT_TRUE(eventually(
        [&] { return server->connection_count() > 1 && sent_of_type(*server, "reconnect_request", 1).size() == 1; }, 10s));
    EXPECT_EQ(sent_of_type(*server, "reconnect_request", 1)[0].at("payload").at("session_token"), "t1");
    server->send_text(control_text("reconnect_accepted", {{"session_token", "t2"}}), 1);
    EXPECT_TRUE(eventually([&] { return overlay_text(app).empty(); }, 5s)) << overlay_text(app);
    EXPECT_TRUE(eventually([&] { return app.status() == "Ponovo povezan"; }, 5s)) << app.status();
    EXPECT_EQ(app.toplevels(".viewer").size(), 1u);
  });
}

TEST(AppPresence, AHostPausesWhileItsViewerIsAwayAndStreamsAnewWhenItIsBack) {
  auto* server = new WsTestServer();
  AppHarness harness(server->url());
  harness.run([&](AppHarness& app) {
    greet(*server, app);
    // Off the captured monitor: the main window's own changes are not changes of the screen.
    app.tk({"wm", "geometry", ".", "+2400+100"});
    server->send_text(control_text("connect_request", {{"viewer_id", PARTNER}}));
    const auto dialogs = wait_for_dialogs(app, 1);
    ASSERT_EQ(dialogs.size(), 1u);
    answer(app, dialogs[0], true);
    // As a relay does: the session starts once the host's answer is in.
    ASSERT_TRUE(eventually([&] { return sent_of_type(*server, "connect_response").size() == 1; }, 5s));
    server->send_text(control_text("session_started", {{"session_token", "t1"}, {"partner_id", PARTNER}}));
    ASSERT_TRUE(eventually([&] { return frames_sent(*server) >= 1; }, 5s));

    server->send_text(control_text("partner_away", {{"grace_seconds", 30}}));
    ASSERT_TRUE(eventually([&] { return app.status() == AWAY; }, 5s)) << app.status();
    const std::size_t before = frames_sent(*server);
    X11Desk desk(std::getenv("DISPLAY"));
    desk.show_picture(solid_picture(300, 300, {255, 0, 0}), 200, 200);
    server->send_text(control_text("input_event", {{"action", "mouse_move"}, {"x", 321}, {"y", 123}}));
    // Time for a capture that still ran to show itself; there is no event for an absence.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(frames_sent(*server), before) << "nothing is captured for a viewer who is away";
    EXPECT_NE(desk.pointer_position(), (std::pair{321, 123})) << "input is not carried out meanwhile";

    server->send_text(control_text("partner_back", {{"partner_features", boost::json::array{}}}));
    EXPECT_TRUE(eventually([&] { return frames_sent(*server) > before; }, 5s)) << "the screen is sent anew";
    EXPECT_TRUE(eventually([&] { return app.status() == std::string("Povezan sa ") + PARTNER; }, 5s)) << app.status();
    server->send_text(control_text("input_event", {{"action", "mouse_move"}, {"x", 321}, {"y", 123}}));
    EXPECT_TRUE(eventually([&] { return desk.pointer_position() == std::pair{321, 123}; }, 3s));
  });
}

// Through the real relay: the partner's connection drops and is resumed by a new one.
Partner resume_as(unsigned short relay_port, const std::string& token) {
  Partner back(join(relay_port));
  back.send("reconnect_request", {{"session_token", token}});
  EXPECT_TRUE(back.control("reconnect_accepted"));
  return back;
}

TEST(AppPresence, ThroughTheRelayAViewerSeesItsHostLeaveAndComeBack) {
  auto* relay = new RelayProcess({"--plain", "--resume-grace", "30"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    Partner host = start_viewing(app, relay->port());
    host.send("monitor_list",
              {{"monitors", boost::json::array{{{"index", 1}, {"left", 0}, {"top", 0}, {"width", 800}, {"height", 600}}}}});
    ASSERT_TRUE(eventually([&] { return app.toplevels(".viewer").size() == 1; }, 5s));

    host.drop();
    EXPECT_TRUE(eventually([&] { return overlay_text(app).rfind(AWAY, 0) == 0; }, 5s)) << overlay_text(app);
    EXPECT_TRUE(overlay_text(app) == std::string(AWAY) + " 30 s" || overlay_text(app) == std::string(AWAY) + " 29 s")
        << overlay_text(app);
    Partner back = resume_as(relay->port(), host.session_token);
    EXPECT_TRUE(eventually([&] { return overlay_text(app).empty(); }, 5s)) << overlay_text(app);
    EXPECT_TRUE(eventually([&] { return app.status() == "Povezan sa " + host.id(); }, 5s)) << app.status();
    // The session goes on with the host that came back: its picture is shown, the pointer goes to it.
    const auto frame = solid_frame_bytes(800, 600);
    back.send_binary(std::string(frame.begin(), frame.end()));
    const std::string canvas = app.toplevels(".viewer")[0] + ".canvas";
    ASSERT_TRUE(eventually([&] { return !app.tk({canvas, "find", "all"}).empty(); }, 5s));
    app.tk({"event", "generate", canvas, "<Motion>", "-x", 400, "-y", 300});
    EXPECT_TRUE(back.control("input_event"));
  });
}

TEST(AppPresence, ThroughTheRelayAHostSeesItsViewerLeaveAndComeBack) {
  auto* relay = new RelayProcess({"--plain", "--resume-grace", "30"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    const std::string id = app.wait_for_id();
    app.tk({"wm", "geometry", ".", "+2400+100"});
    Partner viewer = start_hosting(app, relay->port(), id);
    ASSERT_TRUE(viewer.frame(5s));

    viewer.drop();
    EXPECT_TRUE(eventually([&] { return app.status() == AWAY; }, 5s)) << app.status();
    Partner back = resume_as(relay->port(), viewer.session_token);
    EXPECT_TRUE(eventually([&] { return app.status() == "Povezan sa " + viewer.id(); }, 5s)) << app.status();
    EXPECT_TRUE(back.frame(5s)) << "the host streams again, from a full frame";
  });
}

// Through the real relay: the user ends the session while the link is down. The host hears the end
// as soon as the link is back, long before the relay's grace period would have run out.
TEST(AppPresence, ThroughTheRelayASessionEndedDuringALossEndsForThePartnerOnceTheLinkIsBack) {
  constexpr int GRACE_SECONDS = 30;
  auto* relay = new RelayProcess({"--plain", "--resume-grace", std::to_string(GRACE_SECONDS)});
  auto* proxy = new TcpProxy(0, relay->port());
  AppHarness harness(relay_url(proxy->port()));
  harness.run([&](AppHarness& app) {
    Partner host = start_viewing(app, relay->port());
    ASSERT_TRUE(eventually([&] { return app.toplevels(".viewer").size() == 1; }, 5s));
    proxy->set_refusing(true);
    proxy->cut_all();
    ASSERT_TRUE(eventually([&] { return overlay_text(app) == "Ponovno povezivanje…"; }, 5s)) << overlay_text(app);
    app.press_disconnect();
    EXPECT_TRUE(eventually([&] { return app.toplevels(".viewer").empty(); }, 5s));
    EXPECT_EQ(app.status(), "Veza prekinuta");

    const auto back = std::chrono::steady_clock::now();
    proxy->set_refusing(false);
    const auto ended = host.control("disconnect", std::chrono::seconds(GRACE_SECONDS));
    ASSERT_TRUE(ended);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back);
    std::printf("[ figures ] the host heard the end %lld ms after the link was back (grace period %d s)\n",
                static_cast<long long>(waited.count()), GRACE_SECONDS);
    EXPECT_EQ(ended->at("reason").as_string(), "Partner je prekinuo vezu.");
    EXPECT_LT(waited, 5s);
    // Back with its ID (the resume's assign_id) and idle: nothing said of the resumed session.
    EXPECT_TRUE(eventually([&] { return app.status() == "Spreman"; }, 5s)) << app.status();
    EXPECT_TRUE(app.connect_enabled());
    EXPECT_TRUE(app.toplevels(".viewer").empty());
  });
}

// The user ends the session while the link is down or while its resume is on its way: the partner
// hears the end as soon as the relay can be told, and the user, who saw it end, sees nothing more.
struct EndCase {
  const char* name;
  bool during_loss;
  const char* answer_to_resume;  // "reconnect_accepted" or "disconnect" (the session expired)
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class AppPresenceEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(AppPresenceEnd, TheSessionEndsForThePartnerAndTheUserSeesItEnded) {
  const EndCase& c = GetParam();
  auto* server = new WsTestServer();
  AppHarness harness(server->url());
  harness.run([&](AppHarness& app) {
    start_viewing_scripted(*server, app);
    int link = 0;
    if (c.during_loss) {
      server->set_refusing(true);
      server->drop(0);
      ASSERT_TRUE(eventually([&] { return overlay_text(app) == "Ponovno povezivanje…"; }, 5s)) << overlay_text(app);
      app.press_disconnect();
      EXPECT_TRUE(sent_of_type(*server, "disconnect").empty());
      EXPECT_TRUE(eventually([&] { return app.toplevels(".viewer").empty(); }, 5s));
      server->set_refusing(false);
      link = 1;
      ASSERT_TRUE(eventually(
          [&] { return server->connection_count() > 1 && sent_of_type(*server, "reconnect_request", link).size() == 1; },
          10s));
      EXPECT_EQ(sent_of_type(*server, "reconnect_request", link)[0].at("payload").at("session_token"), "t1");
    } else {
      app.press_disconnect();
      ASSERT_TRUE(eventually([&] { return sent_of_type(*server, "disconnect").size() == 1; }, 5s));
    }
    EXPECT_EQ(app.status(), "Veza prekinuta");

    const std::size_t ends_before = sent_of_type(*server, "disconnect", link).size();
    if (std::string(c.answer_to_resume) == "reconnect_accepted") {
      server->send_text(control_text("reconnect_accepted", {{"session_token", "t2"}}), link);
      EXPECT_TRUE(eventually([&] { return sent_of_type(*server, "disconnect", link).size() == ends_before + 1; }, 5s))
          << "the resumed session is ended at once";
    } else {
      server->send_text(control_text("disconnect", {{"reason", "Sesija je istekla."}}), link);
      // Handled once a later message is: the ID it brings is shown.
      server->send_text(control_text("assign_id", {{"id", "100200301"}}), link);
      ASSERT_TRUE(eventually([&] { return app.shown_id() == "100200301"; }, 5s));
      EXPECT_EQ(sent_of_type(*server, "disconnect", link).size(), ends_before);
    }
    server->send_text(control_text("assign_id", {{"id", "100200302"}}), link);
    ASSERT_TRUE(eventually([&] { return app.shown_id() == "100200302"; }, 5s));
    EXPECT_EQ(app.status(), "Spreman");
    EXPECT_TRUE(app.toplevels(".viewer").empty());
    EXPECT_TRUE(app.connect_enabled());
    EXPECT_FALSE(app.disconnect_enabled());
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, AppPresenceEnd,
                         ::testing::Values(EndCase{"during_a_loss", true, "reconnect_accepted"},
                                           EndCase{"within_a_resumes_round_trip", false, "reconnect_accepted"},
                                           EndCase{"during_a_loss_that_outlived_the_session", true, "disconnect"}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuva::test
