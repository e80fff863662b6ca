// The start-up connection and the routing of incoming messages, seen from the App against a
// scriptable WebSocket server: attempt counting, the two handlers outside sessions, dropped types and
// frames, and the read-loop failures that the reconnect cycle answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <regex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "client/gui/theme.hpp"
#include "shared/models.hpp"
#include "support/log_file.hpp"
#include "support/stderr_capture.hpp"
#include "support/waiting.hpp"
#include "support/ws_test_server.hpp"

namespace zuva::test {
namespace {

using namespace std::chrono_literals;

const std::string ERROR_BOX = ".__tk__messagebox";

// Records every state of the status line as (text, colour), from the moment the label is created,
// through execution traces in the App's own interpreter: nothing between two polls is missed.
class StatusRecorder {
 public:
  struct Entry {
    std::string text;
    std::string colour;
    bool operator==(const Entry&) const = default;
  };

  // Must run before the main panel exists; returns false if it came too late.
  static bool install(AppHarness& app) {
    static const char* const SCRIPT = R"tcl(
      namespace eval ::routing_test { variable states {} }
      proc ::routing_test::note {widget} {
        set state [list [$widget cget -text] [$widget cget -foreground]]
        if {$state ne [lindex $::routing_test::states end]} { lappend ::routing_test::states $state }
      }
      proc ::routing_test::changed {call code result op} {
        if {[lindex $call 1] eq "configure"} { ::routing_test::note [lindex $call 0] }
      }
      proc ::routing_test::made {call code result op} {
        set widget [lindex $call 1]
        if {$widget ne ".panel.status_row.status"} return
        trace add execution $widget leave ::routing_test::changed
        ::routing_test::note $widget
      }
      trace add execution ttk::label leave ::routing_test::made
      winfo exists .panel
    )tcl";
    return app.tk({"eval", SCRIPT}) == "0";
  }

  static std::vector<Entry> entries(AppHarness& app) {
    std::vector<Entry> found;
    const int count = std::stoi(app.tk({"eval", "llength $::routing_test::states"}));
    for (int i = 0; i < count; ++i) {
      const std::string index = std::to_string(i);
      found.push_back({app.tk({"eval", "lindex $::routing_test::states " + index + " 0"}),
                       app.tk({"eval", "lindex $::routing_test::states " + index + " 1"})});
    }
    return found;
  }
};

std::ostream& operator<<(std::ostream& out, const StatusRecorder::Entry& entry) {
  return out << "(\"" << entry.text << "\", " << entry.colour << ")";
}

std::string assign_id(const std::string& id) {
  return R"({"type": "assign_id", "payload": {"id": ")" + id + R"("}})";
}

bool panel_exists(AppHarness& app) { return app.tk({"winfo", "exists", ".panel"}) == "1"; }
bool error_box_open(AppHarness& app) { return app.tk({"winfo", "exists", ERROR_BOX}) == "1"; }

// Milliseconds since midnight of a log line's "HH:MM:SS,mmm".
long log_time_ms(const std::string& line) {
  static const std::regex TIME(R"((\d\d):(\d\d):(\d\d),(\d\d\d))");
  std::smatch m;
  if (!std::regex_search(line, m, TIME)) throw std::runtime_error("No time in log line: " + line);
  return ((std::stol(m[1]) * 60 + std::stol(m[2])) * 60 + std::stol(m[3])) * 1000 + std::stol(m[4]);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> lines_matching(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (const auto& line : split_lines(text)) {
    if (std::regex_search(line, pattern)) found.push_back(line);
  }
  return found;
}

TEST(AppRouting, StartUpCountsFiveAttemptsReportsInRedAndKeepsTryingUntilTheServerIsUp) {
  StderrCapture log;
  WsTestServer server;
  server.set_refusing(true);
  AppSettings settings = quick_settings();
  settings.connect_retry_wait = 400ms;  // longer than the welcome screen: attempt 1 reaches the panel
  settings.reconnect.initial_delay = std::chrono::duration<double>(1.5);
  settings.reconnect.max_delay = std::chrono::duration<double>(1.5);
  const auto wait = settings.connect_retry_wait;
  AppHarness harness(server.url(), settings);
  harness.run([&](AppHarness& app) {
    ASSERT_TRUE(StatusRecorder::install(app)) << "the main panel was built before the recorder";

    ASSERT_TRUE(eventually([&] { return error_box_open(app); }, 10s));
    EXPECT_EQ(app.tk({"wm", "title", ERROR_BOX}), "Greška");
    EXPECT_EQ(app.dismiss_error_box(), "Ne mogu da se povežem na server.");

    // After the fifth attempt the back-off of a lost connection, counted down in the status line.
    const std::regex attempt_line(R"(\[WARNING\] Connection attempt (\d+) failed: (.+))");
    ASSERT_TRUE(eventually([&] { return lines_matching(log.text(), attempt_line).size() >= 7; }, 15s)) << log.text();
    using Entry = StatusRecorder::Entry;
    const std::vector<Entry> expected_start{
        {"Povezivanje na server...", STATUS_WAITING},  // the label as built, before any posted status
        {"Povezivanje... (pokušaj 1/5)", STATUS_NEUTRAL},
        {"Povezivanje... (pokušaj 2/5)", STATUS_NEUTRAL},
        {"Povezivanje... (pokušaj 3/5)", STATUS_NEUTRAL},
        {"Povezivanje... (pokušaj 4/5)", STATUS_NEUTRAL},
        {"Povezivanje... (pokušaj 5/5)", STATUS_NEUTRAL},
    };
    const auto entries = StatusRecorder::entries(app);
    ASSERT_GT(entries.size(), expected_start.size());
    EXPECT_EQ(std::vector<Entry>(entries.begin(), entries.begin() + expected_start.size()), expected_start);
    const auto position = [&](const Entry& entry) { return std::find(entries.begin(), entries.end(), entry) - entries.begin(); };
    const auto red = position({"Ne mogu da se povežem na server.", STATUS_BAD});
    const auto two = position({"Ne mogu da se povežem na server. Novi pokušaj za 2 s", STATUS_NEUTRAL});
    const auto one = position({"Ne mogu da se povežem na server. Novi pokušaj za 1 s", STATUS_NEUTRAL});
    const auto sixth = position({"Povezivanje... (pokušaj 6)", STATUS_NEUTRAL});
    const auto size = static_cast<long>(entries.size());
    EXPECT_LT(red, size) << "the red text after the box";
    EXPECT_LT(two, one) << "counted down";
    EXPECT_LT(one, sixth);
    EXPECT_LT(sixth, size);

    const auto attempts = lines_matching(log.text(), attempt_line);
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(attempts[i], m, attempt_line));
      EXPECT_EQ(m[1].str(), std::to_string(i + 1));
      // The error's own words, without the library's source location.
      EXPECT_EQ(m[2].str(), "Connection refused") << attempts[i];
      if (i == 0) continue;
      // Refused connects fail at once, so each gap is the wait; log times are whole milliseconds.
      const long gap = log_time_ms(attempts[i]) - log_time_ms(attempts[i - 1]);
      EXPECT_GE(gap, i < 5 ? wait.count() - 1 : 1499) << attempts[i - 1] << "\n" << attempts[i];
    }

    // A server that comes up now is reached, and the client works as after a first connection.
    server.set_refusing(false);
    ASSERT_TRUE(eventually([&] { return server.connection_count() == 1; }, 10s));
    server.send_text(assign_id("482913576"));
    EXPECT_EQ(app.wait_for_id(), "482913576");
    EXPECT_TRUE(eventually([&] { return app.status() == "Spreman"; }, 5s)) << app.status();
    EXPECT_TRUE(app.connect_enabled());
  });
}

TEST(AppRouting, IdAssignedDuringTheWelcomeScreenShowsWithThePanel) {
  StderrCapture log;
  WsTestServer server;
  AppSettings settings = quick_settings();
  settings.main_window.welcome_step = 300ms;  // six steps: the panel comes 1.8 s after the start
  AppHarness harness(server.url(), settings);
  harness.run([&](AppHarness& app) {
    ASSERT_TRUE(eventually([&] { return server.connection_count() == 1; }, 5s));
    server.send_text(assign_id("482913576"));
    ASSERT_TRUE(wait_for_log(log.path(), std::regex(R"(\[INFO\] Assigned ID: 482913576)"), 5s)) << log.text();
    ASSERT_FALSE(panel_exists(app)) << "the ID came after the welcome screen; nothing was held";

    // Read in the same GUI callback that first sees the panel: the held ID is there from the start.
    static const char* const READ_PANEL = R"tcl(
      if {![winfo exists .panel]} { return "" }
      join [list [.panel.id_box.id get] [.panel.status_row.status cget -text] \
                 [.panel.status_row.status cget -foreground]] "\n"
    )tcl";
    std::vector<std::string> seen;
    ASSERT_TRUE(eventually(
        [&] {
          seen = split_lines(app.tk({"eval", READ_PANEL}));
          return !seen.empty();
        },
        10s));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "482913576");
    EXPECT_EQ(seen[1], "Spreman");
    EXPECT_EQ(seen[2], STATUS_NEUTRAL);
    EXPECT_TRUE(app.connect_enabled());
  });
}

// The server's error report: the box first, "Spreman" while it is open, the text in red after.
struct ErrorCase {
  const char* name;
  std::string json;
  std::string shown;
};

// Test names as CTest lists them carry the printed parameter: print the case's name.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class AppRoutingError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AppRoutingError, OpensTheBoxThenShowsTheTextInRed) {
  WsTestServer server;
  AppHarness harness(server.url());
  harness.run([&](AppHarness& app) {
    // Connected at the first attempt, no ID yet: "Spreman" can only come from the error handler.
    ASSERT_TRUE(eventually([&] { return server.connection_count() == 1; }, 5s));
    ASSERT_TRUE(eventually([&] { return panel_exists(app) && app.status() == "Povezivanje... (pokušaj 1/5)"; }, 5s));
    server.send_text(GetParam().json);

    ASSERT_TRUE(eventually([&] { return error_box_open(app); }, 5s));
    EXPECT_EQ(app.tk({"wm", "title", ERROR_BOX}), "Greška");
    // Over the main window, so on the primary monitor (the left 1920 pixels), not across the seam.
    ASSERT_TRUE(eventually([&] { return app.tk({"winfo", "ismapped", ERROR_BOX}) == "1"; }, 5s));
    const int box_left = std::stoi(app.tk({"winfo", "rootx", ERROR_BOX}));
    EXPECT_GE(box_left, 0);
    EXPECT_LE(box_left + std::stoi(app.tk({"winfo", "width", ERROR_BOX})), 1920);
    EXPECT_TRUE(eventually([&] { return app.status() == "Spreman"; }, 5s)) << app.status();
    EXPECT_EQ(app.status_colour(), STATUS_NEUTRAL);
    EXPECT_TRUE(error_box_open(app));

    EXPECT_EQ(app.dismiss_error_box(), GetParam().shown);
    EXPECT_TRUE(eventually([&] { return app.status_colour() == STATUS_BAD; }, 5s));
    EXPECT_EQ(app.status(), GetParam().shown);

    // The read loop went on: the same connection still delivers.
    server.send_text(assign_id("735102948"));
    EXPECT_EQ(app.wait_for_id(), "735102948");
    EXPECT_EQ(server.connection_count(), 1u);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppRoutingError,
    ::testing::Values(
        ErrorCase{"NoMessage", R"({"type": "error", "payload": {}})", "Nepoznata greška"},
        ErrorCase{"NoPayload", R"({"type": "error"})", "Nepoznata greška"},
        ErrorCase{"TclCommandText", R"({"type": "error", "payload": {"message": "[exit 1]"}})", "[exit 1]"},
        ErrorCase{"TclQuotingAndSerbianLetters",
                  R"({"type": "error", "payload": {"message": "Gre\u0161ka $env(HOME) {\" \\"}})",
                  "Greška $env(HOME) {\" \\"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Incoming messages that must change nothing: types without a handler, and frames while no viewer
// window exists. Each is followed by an ID that must still be shown over the same connection.
struct DroppedCase {
  const char* name;
  std::function<void(WsTestServer&)> send;
};

std::function<void(WsTestServer&)> text(std::string json) {
  return [json](WsTestServer& server) { server.send_text(json); };
}

std::vector<std::uint8_t> frame_bytes() {
  // The bytes are never decoded on a client without a viewer window; a JPEG's start and end marks.
  return FrameMessage{64, 48, {0xFF, 0xD8, 0xFF, 0xD9}}.to_bytes();
}

void PrintTo(const DroppedCase& c, std::ostream* out) { *out << c.name; }

class AppRoutingDropped : public ::testing::TestWithParam<DroppedCase> {};

TEST_P(AppRoutingDropped, ChangesNothing) {
  WsTestServer server;
  AppHarness harness(server.url());
  harness.run([&](AppHarness& app) {
    ASSERT_TRUE(eventually([&] { return server.connection_count() == 1; }, 5s));
    server.send_text(assign_id("111111111"));
    ASSERT_EQ(app.wait_for_id(), "111111111");

    GetParam().send(server);
    server.send_text(assign_id("222222222"));
    ASSERT_TRUE(eventually([&] { return app.shown_id() == "222222222"; }, 5s)) << app.shown_id();

    EXPECT_EQ(app.status(), "Spreman");
    EXPECT_EQ(app.status_colour(), STATUS_NEUTRAL);
    EXPECT_FALSE(error_box_open(app));
    EXPECT_TRUE(app.toplevels(".permission").empty());
    EXPECT_TRUE(app.toplevels(".viewer").empty());
    EXPECT_TRUE(app.connect_enabled());
    EXPECT_FALSE(app.disconnect_enabled());
    EXPECT_EQ(server.connection_count(), 1u);
    EXPECT_FALSE(server.peer_gone(0));
    EXPECT_EQ(server.received_count(0), 0u) << "the client answered a dropped message";
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppRoutingDropped,
    ::testing::Values(
        DroppedCase{"ConnectResponse", text(R"({"type": "connect_response", "payload": {"accepted": true}})")},
        DroppedCase{"ReconnectRequest", text(R"({"type": "reconnect_request", "payload": {"session_token": "t"}})")},
        DroppedCase{"FrameAsText", text(R"({"type": "frame", "payload": {}})")},
        DroppedCase{"ViewerResolution", text(R"({"type": "viewer_resolution", "payload": {"width": 800}})")},
        DroppedCase{"BinaryFramesWithoutViewerWindow",
                    [](WsTestServer& server) {
                      for (int i = 0; i < 20; ++i) server.send_binary(frame_bytes());
                    }}),
    [](const ::testing::TestParamInfo<DroppedCase>& info) { return std::string(info.param.name); });

// Messages that end the read loop: the connection counts as lost and the reconnect cycle makes a
// new one, on which the client works as before.
struct LoopEndCase {
  const char* name;
  std::string json;
};

void PrintTo(const LoopEndCase& c, std::ostream* out) { *out << c.name; }

class AppRoutingLoopEnd : public ::testing::TestWithParam<LoopEndCase> {};

TEST_P(AppRoutingLoopEnd, ReconnectsOnANewConnection) {
  WsTestServer server;
  AppHarness harness(server.url());
  harness.run([&](AppHarness& app) {
    ASSERT_TRUE(eventually([&] { return server.connection_count() == 1; }, 5s));
    server.send_text(assign_id("111111111"));
    ASSERT_EQ(app.wait_for_id(), "111111111");

    server.send_text(GetParam().json, 0);
    ASSERT_TRUE(eventually([&] { return server.connection_count() == 2; }, 5s));
    EXPECT_TRUE(eventually([&] { return app.status() == "Ponovo se povezujem..."; }, 5s)) << app.status();
    EXPECT_EQ(app.shown_id(), "111111111");
    EXPECT_FALSE(error_box_open(app));

    server.send_text(assign_id("222222222"), 1);
    EXPECT_TRUE(eventually([&] { return app.shown_id() == "222222222"; }, 5s)) << app.shown_id();
    EXPECT_TRUE(eventually([&] { return app.status() == "Spreman"; }, 5s)) << app.status();
    EXPECT_EQ(server.connection_count(), 2u);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppRoutingLoopEnd,
    ::testing::Values(LoopEndCase{"UnknownType", R"({"type": "no_such_type", "payload": {}})"},
                      LoopEndCase{"AssignIdWithoutId", R"({"type": "assign_id", "payload": {}})"},
                      LoopEndCase{"AssignIdWithoutPayload", R"({"type": "assign_id"})"},
                      LoopEndCase{"AssignIdPayloadNotObject", R"({"type": "assign_id", "payload": "123"})"}),
    [](const ::testing::TestParamInfo<LoopEndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuva::test
