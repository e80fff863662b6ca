// The host's permission dialog as the App runs it, through the real relay and against a scripted
// one: one dialog at a time (a request that lands meanwhile is refused at once, which also ends a
// flood of them), the user's refusing hands, a withdrawn request and a dialog nobody answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "app_harness.hpp"
#include "scripted_server.hpp"
#include "session_partner.hpp"
#include "support/relay_process.hpp"
#include "support/waiting.hpp"

namespace zuva::test {
namespace {

std::string refused_at_once(const std::string& viewer_id) {
  return "Zahtev od " + viewer_id + " je odbijen: već je otvoren jedan zahtev.";
}

TEST(AppPermission, ARequestWhileADialogIsOpenIsRefusedAtOnceAndTheDialogStillAnswersItsOwn) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    const std::string id = app.wait_for_id();
    Partner friend_(join(relay->port()));
    Partner stranger(join(relay->port()));
    friend_.send("connect_request", {{"target_id", id}});
    const auto dialogs = wait_for_dialogs(app, 1);
    ASSERT_EQ(dialogs.size(), 1u);
    stranger.send("connect_request", {{"target_id", id}});
    const auto refused = stranger.control("session_rejected");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->at("message").as_string(), "Korisnik je odbio zahtev.");
    EXPECT_TRUE(eventually([&] { return app.status() == refused_at_once(stranger.id()); }, 5s)) << app.status();
    EXPECT_EQ(app.toplevels(".permission"), dialogs) << "no dialog opens over the first";
    EXPECT_EQ(permission_message(app, dialogs[0]), "Korisnik " + friend_.id() + " želi da se poveže.\nDozvoliti pristup?");

    // The click meant for the friend goes to the friend's request.
    answer(app, dialogs[0], true);
    const auto started = friend_.control("session_started");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->at("partner_id").as_string(), id);
    EXPECT_TRUE(eventually([&] { return app.status() == "Povezan sa " + friend_.id(); }, 5s)) << app.status();
    EXPECT_FALSE(stranger.control("session_started", 300ms));
  });
}

// The user's ways to say no, each of which the asker hears as a refusal.
struct RefusalCase {
  const char* name;
  std::function<void(AppHarness&, const std::string& dialog)> act;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class AppPermissionRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AppPermissionRefusal, ReachesTheAsker) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    const std::string id = app.wait_for_id();
    Partner viewer(join(relay->port()));
    const std::string dialog = ask(app, viewer, id);
    ASSERT_FALSE(dialog.empty());
    GetParam().act(app, dialog);
    const auto refused = viewer.control("session_rejected");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->at("message").as_string(), "Korisnik je odbio zahtev.");
    EXPECT_TRUE(eventually([&] { return app.toplevels(".permission").empty(); }, 5s));
    EXPECT_TRUE(app.connect_enabled());
  });
}

// A key press on the dialog's focused button; Tk hands generated keys to the focus, so it waits
// for the dialog to have it.
void key_on_focus(AppHarness& app, const std::string& dialog, const char* keysym) {
  const std::string button = dialog + ".frame.buttons.reject";
  EXPECT_TRUE(eventually(
      [&] {
        app.tk({"focus", "-force", button});
        return app.tk({"focus"}) == button;
      },
      5s));
  app.tk({"event", "generate", button, "<KeyPress>", "-keysym", keysym});
}

INSTANTIATE_TEST_SUITE_P(
    Hands, AppPermissionRefusal,
    ::testing::Values(
        // Escape refuses at once, within the guard time too.
        RefusalCase{"escape_during_the_guard", [](AppHarness& app, const std::string& d) { key_on_focus(app, d, "Escape"); }},
        RefusalCase{"close_button",
                    [](AppHarness& app, const std::string& d) { app.tk({"eval", app.tk({"wm", "protocol", d, "WM_DELETE_WINDOW"})}); }},
        RefusalCase{"odbij", [](AppHarness& app, const std::string& d) { answer(app, d, false); }},
        // Keys a typing user might hit accept nothing; the refusal comes from Escape after them.
        RefusalCase{"typing_then_escape",
                    [](AppHarness& app, const std::string& d) {
                      EXPECT_TRUE(eventually(
                          [&] { return app.tk({d + ".frame.buttons.accept", "instate", "!disabled"}) == "1"; }, 5s));
                      for (const char* key : {"Return", "KP_Enter", "a", "y"}) key_on_focus(app, d, key);
                      EXPECT_EQ(app.toplevels(".permission"), std::vector<std::string>{d});
                      key_on_focus(app, d, "Escape");
                    }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(AppPermission, AWithdrawnRequestClosesItsDialogAndTheNextRequestIsAnsweredRight) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    const std::string id = app.wait_for_id();
    Partner leaving(join(relay->port()));
    leaving.send("connect_request", {{"target_id", id}});
    ASSERT_EQ(wait_for_dialogs(app, 1).size(), 1u);
    leaving.send("disconnect");
    EXPECT_TRUE(eventually([&] { return app.toplevels(".permission").empty(); }, 5s));
    EXPECT_TRUE(eventually([&] { return app.status() == "Zahtev je povučen."; }, 5s)) << app.status();

    Partner next(join(relay->port()));
    const std::string dialog = ask(app, next, id);
    ASSERT_FALSE(dialog.empty());
    answer(app, dialog, true);
    EXPECT_TRUE(next.control("session_started"));
  });
}

TEST(AppPermission, ADialogNobodyAnswersRefusesAndSaysSo) {
  auto* relay = new RelayProcess({"--plain"});
  AppSettings settings = quick_settings();
  settings.permission.timeout = 2s;
  AppHarness harness(relay_url(relay->port()), settings);
  harness.run([&](AppHarness& app) {
    const std::string id = app.wait_for_id();
    Partner viewer(join(relay->port()));
    const auto asked = std::chrono::steady_clock::now();
    viewer.send("connect_request", {{"target_id", id}});
    ASSERT_EQ(wait_for_dialogs(app, 1).size(), 1u);
    const auto refused = viewer.control("session_rejected", 10s);
    ASSERT_TRUE(refused);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 2s);
    EXPECT_TRUE(app.toplevels(".permission").empty());
    EXPECT_TRUE(eventually([&] { return app.status() == "Zahtev od " + viewer.id() + " je odbijen: bez odgovora 2 s."; }, 5s))
        << app.status();
  });
}

// A flood of requests (from a scripted relay, which has no limit of its own): one dialog, the rest
// refused as they come, and the GUI thread answers a command quickly all the while.
TEST(AppPermission, AThousandRequestsOpenOneDialogAndTheGuiKeepsAnswering) {
  constexpr int REQUESTS = 1000;
  auto* server = new WsTestServer();
  AppHarness harness(server->url());
  harness.run([&](AppHarness& app) {
    greet(*server, app);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < REQUESTS; ++i) {
      server->send_text(control_text("connect_request", {{"viewer_id", std::to_string(500000000 + i)}}));
    }
    std::chrono::steady_clock::duration slowest{};
    std::size_t most_dialogs = 0;
    const bool answered = eventually(
        [&] {
          const auto before = std::chrono::steady_clock::now();
          most_dialogs = std::max(most_dialogs, app.toplevels(".permission").size());
          slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
          return sent_of_type(*server, "connect_response").size() == REQUESTS - 1u;
        },
        30s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(answered) << sent_of_type(*server, "connect_response").size();
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::printf("[ figures ] %d requests answered in %lld ms; slowest GUI round trip meanwhile %lld ms\n", REQUESTS,
                static_cast<long long>(ms(took)), static_cast<long long>(ms(slowest)));
    EXPECT_EQ(most_dialogs, 1u);
    EXPECT_LT(ms(slowest), 100);
    for (const auto& response : sent_of_type(*server, "connect_response")) {
      EXPECT_FALSE(response.at("payload").at("accepted").as_bool());
    }
    // The first request's dialog is still there and still takes the user's answer.
    const auto dialogs = app.toplevels(".permission");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(permission_message(app, dialogs[0]), "Korisnik 500000000 želi da se poveže.\nDozvoliti pristup?");
    answer(app, dialogs[0], true);
    ASSERT_TRUE(eventually([&] { return sent_of_type(*server, "connect_response").size() == REQUESTS + 0u; }, 5s));
    EXPECT_TRUE(sent_of_type(*server, "connect_response").back().at("payload").at("accepted").as_bool());
  });
}

}  // namespace
}  // namespace zuva::test
