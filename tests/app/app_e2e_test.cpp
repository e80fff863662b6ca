// End-to-end encryption through the real relay with a scripted partner that seals as a partner
// client does. The scripted partner's end of the link plays the relay as an attacker: it alters,
// cuts, replays and reorders what reaches the App, sends in the clear what must come sealed, and
// swaps the public keys of the asking messages. Both sides show the same code, or that the session
// is not end-to-end encrypted; what the relay forwards holds no clipboard text and no key name.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app_harness.hpp"
#include "scripted_viewing.hpp"
#include "sealing_partner.hpp"
#include "session_partner.hpp"
#include "support/process.hpp"
#include "support/relay_process.hpp"
#include "support/stderr_capture.hpp"
#include "support/tcp_proxy.hpp"

namespace zuva::test {
namespace {

constexpr const char* NOT_END_TO_END = "Veza nije šifrovana s kraja na kraj";
constexpr const char* FORGED = "from the partner: altered, cut short or sealed with another key";
constexpr const char* STALE = "from the partner: replayed or out of order";
// A key that gives no shared secret: 32 zero bytes.
constexpr const char* LOW_ORDER_KEY = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

std::string sealed_clipboard(E2eSession& e2e, const std::string& text) {
  return sealed_control(e2e, "clipboard_update", {{"text", text}});
}

// The verification line of the one open permission dialog, read before it is answered.
std::string dialog_line(AppHarness& app, const std::string& dialog) {
  return app.tk({dialog + ".frame.verification", "cget", "-text"});
}

// ---- the App as host

// The App's main window goes off its captured monitor, and the scripted viewer asks it with `more`
// members in its connect_request. The one dialog that opens.
std::string asked_by(AppHarness& app, Partner& viewer, const boost::json::object& more) {
  const std::string id = app.wait_for_id();
  app.tk({"wm", "geometry", ".", "+2400+100"});
  return ask(app, viewer, id, more);
}

// A scripted e2e viewer asks the App, the user accepts; the code the dialog showed must be the
// viewer's. Returns the viewer once its session started.
Partner start_sealed_hosting(AppHarness& app, unsigned short relay_port, E2eSession& e2e) {
  Partner viewer(join(relay_port, {}, 0, E2E_FEATURES));
  const std::string dialog = asked_by(app, viewer, {{"e2e_key", e2e.key_text()}});
  EXPECT_FALSE(dialog.empty());
  const std::string shown = dialog.empty() ? "" : dialog_line(app, dialog);
  if (!dialog.empty()) answer(app, dialog, true);
  const auto started = viewer.control("session_started");
  EXPECT_TRUE(started && started->contains("e2e_key"));
  if (started && started->contains("e2e_key")) {
    EXPECT_TRUE(e2e.take_partner_key(started->at("e2e_key").as_string()));
    viewer.session_token = std::string(started->at("session_token").as_string());
  }
  EXPECT_EQ(shown, e2e.sealing() ? code_line(e2e.code()) : "a code");
  return viewer;
}

// What an attacking relay does to the viewer's messages on their way to the App; `last` is the
// honest message that reached the App before.
struct Attack {
  const char* name;
  std::function<void(Partner& viewer, E2eSession& e2e, const std::string& last)> act;
  const char* logged;  // the App's reason for the drop
};

const Attack ATTACKS[] = {
    {"one_bit_flipped",
     [](Partner& viewer, E2eSession& e2e, const std::string&) {
       std::string carrier = sealed_clipboard(e2e, "altered text");
       carrier[SEALED_HEADER_SIZE + 12] ^= 0x04;
       viewer.send_binary(carrier);
     },
     FORGED},
    {"cut_short",
     [](Partner& viewer, E2eSession& e2e, const std::string&) {
       const std::string carrier = sealed_clipboard(e2e, "cut text");
       viewer.send_binary(carrier.substr(0, carrier.size() - 5));
     },
     FORGED},
    {"replayed", [](Partner& viewer, E2eSession&, const std::string& last) { viewer.send_binary(last); }, STALE},
    {"two_reordered",
     [](Partner& viewer, E2eSession& e2e, const std::string&) {
       const std::string earlier = sealed_clipboard(e2e, "earlier text");
       const std::string later = sealed_clipboard(e2e, "later text");
       viewer.send_binary(later);
       viewer.send_binary(earlier);
     },
     STALE},
    {"sent_in_the_clear",
     [](Partner& viewer, E2eSession&, const std::string&) {
       viewer.send("clipboard_update", {{"text", "clear text"}});
     },
     "Dropped an unsealed clipboard_update from the partner"},
};

TEST(AppE2eHost, TheDialogShowsTheCodeAndWhatARelayTamperedWithIsDroppedWhileTheSessionGoesOn) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    E2eSession e2e(E2eRole::viewer);
    Partner viewer = start_sealed_hosting(app, relay->port(), e2e);

    // The App's monitor list and frames come sealed, and nothing of them in the clear.
    bool monitors = false;
    bool frame = false;
    const Deadline deadline(10s);
    while (!(monitors && frame) && !deadline.passed()) {
      auto opened = next_opened(viewer, e2e, deadline.left());
      ASSERT_TRUE(opened);
      ASSERT_FALSE(std::holds_alternative<SealedRefusal>(*opened)) << std::get<SealedRefusal>(*opened).reason;
      if (const auto* control = std::get_if<ControlMessage>(&*opened)) {
        monitors = monitors || control->type == MessageType::MONITOR_LIST;
      }
      frame = frame || std::holds_alternative<FrameMessage>(*opened);
    }
    EXPECT_TRUE(monitors);
    EXPECT_TRUE(frame);
    EXPECT_FALSE(viewer.control("monitor_list", 300ms)) << "a monitor list in the clear";

    StderrCapture log;
    std::string last = sealed_clipboard(e2e, "honest at the start");
    viewer.send_binary(last);
    ASSERT_TRUE(eventually([&] { return clipboard_text() == "honest at the start"; }, 5s)) << clipboard_text();
    for (const Attack& attack : ATTACKS) {
      SCOPED_TRACE(attack.name);
      const std::size_t before = log.count(attack.logged);
      attack.act(viewer, e2e, last);
      // Handled in order: once the honest one that follows is on the clipboard, the attack was met.
      const std::string honest = std::string("honest after ") + attack.name;
      last = sealed_clipboard(e2e, honest);
      viewer.send_binary(last);
      EXPECT_TRUE(eventually([&] { return clipboard_text() == honest; }, 5s)) << clipboard_text();
      EXPECT_EQ(log.count(attack.logged), before + 1) << log.text();
    }
    EXPECT_EQ(log.count("Dropped"), std::size(ATTACKS)) << log.text();
    for (const char* attacked : {"altered text", "cut text", "earlier text", "clear text"}) {
      EXPECT_EQ(log.text().find(attacked), std::string::npos) << "content logged: " << attacked;
    }
  });
}

// The viewer's link is lost and a new connection resumes the session.
struct ResumeCase {
  const char* name;
  const char* features;  // what the new connection announces
  bool goes_on;          // sealed with the keys of the session's start; otherwise the App ends it
};

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class AppE2eResume : public testing::TestWithParam<ResumeCase> {};

TEST_P(AppE2eResume, KeepsTheKeysOrEndsRatherThanGoOnInTheClear) {
  const ResumeCase& c = GetParam();
  auto* relay = new RelayProcess({"--plain", "--resume-grace", "30"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    E2eSession e2e(E2eRole::viewer);
    Partner viewer = start_sealed_hosting(app, relay->port(), e2e);
    ASSERT_TRUE(opened_control(viewer, e2e, MessageType::MONITOR_LIST));
    viewer.drop();
    Partner back(join(relay->port(), {}, 0, c.features));
    back.send("reconnect_request", {{"session_token", viewer.session_token}});
    ASSERT_TRUE(back.control("reconnect_accepted"));
    if (!c.goes_on) {
      EXPECT_TRUE(eventually([&] { return app.status() == "Sesija je prekinuta: veza više ne bi bila šifrovana."; }, 5s))
          << app.status();
      EXPECT_TRUE(back.control("disconnect"));
      EXPECT_TRUE(app.connect_enabled());
      return;
    }
    // Both directions go on where their counters were: the App's full frame after the resume, and
    // the viewer's clipboard text.
    const Deadline deadline(5s);
    std::optional<OpenedSessionMessage> opened;
    while (!deadline.passed() && (opened = next_opened(back, e2e, deadline.left())) &&
           !std::holds_alternative<FrameMessage>(*opened)) {
      ASSERT_FALSE(std::holds_alternative<SealedRefusal>(*opened)) << std::get<SealedRefusal>(*opened).reason;
    }
    EXPECT_TRUE(opened && std::holds_alternative<FrameMessage>(*opened)) << "no sealed frame after the resume";
    back.send_binary(sealed_clipboard(e2e, "after the resume"));
    EXPECT_TRUE(eventually([&] { return clipboard_text() == "after the resume"; }, 5s)) << clipboard_text();
  });
}

INSTANTIATE_TEST_SUITE_P(Table, AppE2eResume,
                         testing::Values(ResumeCase{"with_e2e", E2E_FEATURES, true},
                                         ResumeCase{"without_e2e", "input2, presence", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnsealedHostCase {
  const char* name;
  std::optional<std::string> viewer_features;  // none: a base viewer
  std::optional<std::string> viewer_key;
};

void PrintTo(const UnsealedHostCase& c, std::ostream* os) { *os << c.name; }

class AppE2eUnsealedHost : public testing::TestWithParam<UnsealedHostCase> {};

TEST_P(AppE2eUnsealedHost, TheDialogSaysSoAndTheSessionRunsInTheClear) {
  const UnsealedHostCase& c = GetParam();
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    Partner viewer(join(relay->port(), {}, 0, c.viewer_features));
    boost::json::object key;
    if (c.viewer_key) key["e2e_key"] = *c.viewer_key;
    const std::string dialog = asked_by(app, viewer, key);
    ASSERT_FALSE(dialog.empty());
    EXPECT_EQ(dialog_line(app, dialog), NOT_END_TO_END);
    answer(app, dialog, true);
    const auto started = viewer.control("session_started");
    ASSERT_TRUE(started);
    EXPECT_FALSE(started->contains("e2e_key"));
    EXPECT_TRUE(viewer.control("monitor_list"));
    const auto first = viewer.binary(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(static_cast<std::uint8_t>(first->at(0)), FRAME_TAG);
    viewer.send("clipboard_update", {{"text", "plain text"}});
    EXPECT_TRUE(eventually([&] { return clipboard_text() == "plain text"; }, 5s)) << clipboard_text();
  });
}

INSTANTIATE_TEST_SUITE_P(Table, AppE2eUnsealedHost,
                         testing::Values(UnsealedHostCase{"base_viewer", std::nullopt, std::nullopt},
                                         UnsealedHostCase{"viewer_without_a_key", E2E_FEATURES, std::nullopt},
                                         UnsealedHostCase{"unusable_key", E2E_FEATURES, LOW_ORDER_KEY}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the App as viewer

struct ViewerCase {
  const char* name;
  std::optional<std::string> host_features;  // none: a base host
  bool keys_swapped;  // the relay gives each side a key of its own in place of the partner's
};

void PrintTo(const ViewerCase& c, std::ostream* os) { *os << c.name; }

class AppE2eViewer : public testing::TestWithParam<ViewerCase> {};

TEST_P(AppE2eViewer, TheToolbarShowsWhatTheHostCanCompare) {
  const ViewerCase& c = GetParam();
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    app.wait_for_id();
    Partner host(join(relay->port(), {}, 0, c.host_features));
    app.connect_to(host.id());
    const auto request = host.control("connect_request");
    ASSERT_TRUE(request);
    E2eSession e2e(E2eRole::host);
    std::optional<std::string> shown_code;  // the code the App must show
    if (c.host_features) {
      ASSERT_TRUE(request->contains("e2e_key"));
      std::string viewer_key(request->at("e2e_key").as_string());
      std::string host_key = e2e.key_text();
      if (c.keys_swapped) {
        E2eSession toward_viewer(E2eRole::host);  // the relay posing as the host
        ASSERT_TRUE(toward_viewer.take_partner_key(viewer_key));
        const E2eSession toward_host(E2eRole::viewer);  // and as the viewer
        viewer_key = toward_host.key_text();
        host_key = toward_viewer.key_text();
        shown_code = toward_viewer.code();
      }
      ASSERT_TRUE(e2e.take_partner_key(viewer_key));
      if (!c.keys_swapped) shown_code = e2e.code();
      host.send("connect_response", {{"accepted", true}, {"e2e_key", host_key}});
    } else {
      EXPECT_FALSE(request->contains("e2e_key"));
      host.send("connect_response", {{"accepted", true}});
    }
    ASSERT_TRUE(host.control("session_started"));
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return (windows = app.toplevels(".viewer")).size() == 1; }, 5s));
    const std::string line = windows[0] + ".toolbar.verification";
    const std::string expected = shown_code ? code_line(*shown_code) : NOT_END_TO_END;
    EXPECT_TRUE(eventually([&] { return app.tk({line, "cget", "-text"}) == expected; }, 5s))
        << app.tk({line, "cget", "-text"});
    if (c.keys_swapped) {
      EXPECT_NE(code_line(e2e.code()), expected) << "the host's code";
    }

    StderrCapture log;
    const std::string monitors = one_monitor_list(800, 600);
    const auto frame = solid_frame_bytes(800, 600, {0, 90, 0});
    if (c.host_features) {
      host.send_binary(e2e.seal(ControlMessage::from_json(monitors)));
      host.send_binary(sealed_frame(e2e, frame));
    } else {
      host.send("monitor_list", boost::json::parse(monitors).at("payload").as_object());
      host.send_binary(std::string(frame.begin(), frame.end()));
    }
    const std::string canvas = windows[0] + ".canvas";
    if (c.keys_swapped) {
      // Neither opens with the keys the App holds: nothing is drawn.
      EXPECT_TRUE(eventually([&] { return log.count(FORGED) == 2; }, 5s)) << log.text();
      EXPECT_TRUE(app.tk({canvas, "find", "all"}).empty());
    } else {
      EXPECT_TRUE(eventually([&] { return !app.tk({canvas, "find", "all"}).empty(); }, 5s));
      EXPECT_EQ(log.count("Dropped"), 0u) << log.text();
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Table, AppE2eViewer,
                         testing::Values(ViewerCase{"e2e_host", E2E_FEATURES, false},
                                         ViewerCase{"keys_swapped_by_the_relay", E2E_FEATURES, true},
                                         ViewerCase{"base_host", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what the relay forwards

TEST(AppE2eThroughTheRelay, ItsForwardedBytesHoldNoClipboardTextAndNoKeyName) {
  auto* relay = new RelayProcess({"--plain"});
  // On the host's link: every byte the relay sends the host.
  auto* host_link = new TcpProxy(0, relay->port());
  host_link->record_down();
  AppHarness harness(relay_url(relay->port()));
  const std::string marker = "lozinka-Q7-" + std::to_string(getpid());
  const std::string file = ::testing::TempDir() + "/app_e2e_clipboard_" + std::to_string(getpid()) + ".txt";
  std::ofstream(file) << marker;
  std::optional<ChildProcess> owner;  // the program that holds the copied text
  harness.run([&](AppHarness& app) {
    app.wait_for_id();
    Partner host(join(host_link->port(), {}, 0, E2E_FEATURES));
    app.connect_to(host.id());
    const auto request = host.control("connect_request");
    ASSERT_TRUE(request);
    E2eSession e2e(E2eRole::host);
    ASSERT_TRUE(e2e.take_partner_key(request->at("e2e_key").as_string()));
    host.send("connect_response", {{"accepted", true}, {"e2e_key", e2e.key_text()}});
    ASSERT_TRUE(host.control("session_started"));
    host.send_binary(e2e.seal(ControlMessage::from_json(one_monitor_list(800, 600))));
    host.send_binary(sealed_frame(e2e, solid_frame_bytes(800, 600)));
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return (windows = app.toplevels(".viewer")).size() == 1; }, 5s));
    const std::string canvas = windows[0] + ".canvas";
    ASSERT_TRUE(eventually([&] { return !app.tk({canvas, "find", "all"}).empty(); }, 5s));

    owner.emplace(std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i", file});
    const auto copied = opened_control(host, e2e, MessageType::CLIPBOARD_UPDATE);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->payload.at("text").as_string(), marker);

    app.tk({"focus", "-force", canvas});
    ASSERT_TRUE(eventually([&] { return app.tk({"focus"}) == canvas; }, 3s));
    ASSERT_EQ(run_command({"xdotool", "key", "Next"}).exit_code, 0);
    // The pointer's moves over the new window may come first.
    std::optional<ControlMessage> typed;
    while ((typed = opened_control(host, e2e, MessageType::INPUT_EVENT))) {
      const auto* key = typed->payload.as_object().if_contains("key");
      if (key && *key == "pagedown") break;
    }
    EXPECT_TRUE(typed) << "the key never reached the host";
  });
  const std::string forwarded = host_link->carried_down();
  // The relay's own messages to the host are in the clear: the search sees plain text.
  EXPECT_NE(forwarded.find("session_started"), std::string::npos);
  for (const std::string& secret : {marker, std::string("pagedown"), std::string("clipboard_update"),
                                    std::string("input_event")}) {
    EXPECT_EQ(forwarded.find(secret), std::string::npos) << secret;
  }
  std::remove(file.c_str());
}

}  // namespace
}  // namespace zuva::test
