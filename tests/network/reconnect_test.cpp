#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "client/network/reconnect.hpp"
#include "network_test_support.hpp"
#include "support/stderr_capture.hpp"
#include "support/ws_test_server.hpp"

namespace zuva {
namespace {

using namespace std::chrono_literals;
using test::clipboard;
using test::ClientLoop;
using test::StderrCapture;
using test::WsTestServer;

ReconnectSettings fast_settings() {
  ReconnectSettings settings;
  settings.time_scale = 0.001;  // 1.0 s of back-off waits 1 ms
  return settings;
}

struct ManagerProbe {
  ManagerProbe(ClientLoop& loop, const std::string& url, ReconnectSettings settings = fast_settings())
      : loop(loop),
        manager(
            loop.executor(), url,
            [this](ControlMessage message) -> boost::asio::awaitable<void> {
              controls.push_back(std::move(message));
              co_return;
            },
            [](FrameMessage) {},
            [this](std::shared_ptr<Connection> connection) {
              ++connected;
              last_connected = std::move(connection);
            },
            [this] { ++reconnecting; }, std::move(settings)) {}

  std::exception_ptr connect() { return loop.run(manager.connect()); }
  // Connects and waits until the server has counted the connection.
  ::testing::AssertionResult open(const WsTestServer& server) {
    return test::opened(loop, server, [this] { return connect(); });
  }
  bool link_up() const { return manager.connection() && manager.connection()->connected(); }

  ClientLoop& loop;
  int connected = 0;
  int reconnecting = 0;
  std::shared_ptr<Connection> last_connected;
  std::vector<ControlMessage> controls;
  ReconnectManager manager;
};

// The reconnect log lines in order; a second "Reconnecting" before an outcome means two cycles ran at once.
void expect_one_cycle_at_a_time(const StderrCapture& log) {
  bool waiting_for_outcome = false;
  for (const auto& line : log.lines_with("Reconnect")) {
    if (line.starts_with("Reconnecting in")) {
      EXPECT_FALSE(waiting_for_outcome) << "overlapping reconnect cycles:\n" << log.text();
      waiting_for_outcome = true;
    } else {
      waiting_for_outcome = false;
    }
  }
}

struct TokenCase {
  const char* name;
  std::optional<std::string> token;
  bool resumes;
};

class ReconnectResumeTest : public test::ServedClientTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(ReconnectResumeTest, TheFirstMessageOnTheNewConnectionIsTheResumeOnlyWithAToken) {
  const TokenCase& c = GetParam();
  StderrCapture log;
  ManagerProbe probe(loop, server.url());
  ASSERT_TRUE(probe.open(server));
  const auto first = probe.manager.connection();
  ASSERT_TRUE(first);
  EXPECT_EQ(probe.last_connected, first);
  probe.manager.set_session_token(c.token);

  server.drop(0);
  ASSERT_TRUE(loop.run_until([&] { return log.count("Reconnected successfully") == 1; }));
  // The server counts a handshake once its answer is written, which the client may read first.
  ASSERT_TRUE(test::run_until_handshakes(loop, server, 2));
  EXPECT_NE(probe.manager.connection(), first);
  EXPECT_EQ(probe.manager.connection(), probe.last_connected);
  EXPECT_TRUE(probe.link_up());
  EXPECT_FALSE(first->connected());

  // A marker sent now shows what, if anything, went before it.
  ASSERT_EQ(loop.run(probe.manager.connection()->send_control(clipboard("marker"))), nullptr);
  ASSERT_TRUE(loop.run_until([&] { return server.received(1).size() == (c.resumes ? 2u : 1u); }));
  const auto received = server.received(1);
  if (c.resumes) {
    EXPECT_EQ(received[0].data, R"({"type": "reconnect_request", "payload": {"session_token": ")" + *c.token + R"("}})");
  }
  EXPECT_EQ(received.back().data, clipboard("marker").to_json());
  EXPECT_EQ(probe.reconnecting, 1);
  EXPECT_EQ(probe.connected, 2);
  EXPECT_EQ(log.lines_with("Reconnecting in"), std::vector<std::string>{"Reconnecting in 1.0s..."});
  EXPECT_EQ(log.count("Reconnect failed"), 0u);
  EXPECT_EQ(probe.manager.session_token(), c.token);
}

INSTANTIATE_TEST_SUITE_P(Tokens, ReconnectResumeTest,
                         ::testing::Values(TokenCase{"no_token", std::nullopt, false}, TokenCase{"empty_token", "", false},
                                           TokenCase{"token", "tok-1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class ReconnectTest : public test::ServedClientTest {};

TEST_F(ReconnectTest, BacksOffWithGrowingDelaysWhileTheServerIsAway) {
  StderrCapture log;
  ManagerProbe probe(loop, server.url());
  ASSERT_TRUE(probe.open(server));
  const auto first = probe.manager.connection();
  server.set_refusing(true);
  server.drop(0);
  const auto lost_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(loop.run_until([&] { return log.count("Reconnecting in") >= 8; }, 20s));
  const auto elapsed = std::chrono::steady_clock::now() - lost_at;
  // The waits really happen, scaled: 1+2+4+8+16+30+30 s of back-off at 1/1000.
  EXPECT_GE(elapsed, 91ms);
  // While the loss is handled the dead connection stays current.
  EXPECT_EQ(probe.manager.connection(), first);
  EXPECT_FALSE(first->connected());

  auto delays = log.lines_with("Reconnecting in");
  delays.resize(7);
  EXPECT_EQ(delays, (std::vector<std::string>{"Reconnecting in 1.0s...", "Reconnecting in 2.0s...",
                                              "Reconnecting in 4.0s...", "Reconnecting in 8.0s...",
                                              "Reconnecting in 16.0s...", "Reconnecting in 30.0s...",
                                              "Reconnecting in 30.0s..."}));
  const auto failures = log.lines_with("Reconnect failed");
  ASSERT_GE(failures.size(), 7u);
  EXPECT_NE(failures[0].find("Connection refused"), std::string::npos) << failures[0];
  EXPECT_NE(log.text().find("[WARNING] Reconnect failed: "), std::string::npos);

  server.set_refusing(false);
  ASSERT_TRUE(loop.run_until([&] { return log.count("Reconnected successfully") == 1; }));
  EXPECT_TRUE(probe.link_up());
  EXPECT_EQ(probe.reconnecting, 1);  // once per loss, not per attempt
  EXPECT_EQ(probe.connected, 2);
  expect_one_cycle_at_a_time(log);
}

// Each attempt reaches a peer that makes the resume fail (a message the client cannot read) and
// then ignores the close; the back-off must not wait for that close.
TEST_F(ReconnectTest, AFailedResumeDelaysTheNextAttemptByItsBackOffStepOnly) {
  StderrCapture log;
  ReconnectSettings settings;
  settings.time_scale = 0.1;  // steps of 1, 2, 4 s wait 100, 200, 400 ms
  settings.connection.close_timeout = 5s;
  ManagerProbe probe(loop, server.url(), settings);
  ASSERT_TRUE(probe.open(server));
  // Long enough to be still on its way when the peer's message arrives, so that the resume fails.
  probe.manager.set_session_token(std::string(1 << 20, 't'));
  server.set_ignoring(true);
  server.set_greeting("not JSON");
  server.drop(0);

  // Attempts seen as the server accepts them: the failure and the wait lie between two of them.
  constexpr std::size_t ATTEMPTS = 4;
  std::vector<std::chrono::steady_clock::time_point> attempted_at;
  ASSERT_TRUE(loop.run_until(
      [&] {
        if (server.tcp_accept_count() - 1 > attempted_at.size()) attempted_at.push_back(std::chrono::steady_clock::now());
        return attempted_at.size() == ATTEMPTS;
      },
      60s));
  server.set_ignoring(false);
  server.set_greeting(std::nullopt);

  const auto failures = log.lines_with("Reconnect failed");
  ASSERT_GE(failures.size(), ATTEMPTS - 1);
  for (std::size_t i = 0; i + 1 < ATTEMPTS; ++i) {
    EXPECT_NE(failures[i].find("Connection lost after connecting"), std::string::npos) << failures[i];
    const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(
        settings.initial_delay * std::pow(settings.multiplier, i + 1) * settings.time_scale);
    const auto apart = attempted_at[i + 1] - attempted_at[i];
    RecordProperty("attempt_" + std::to_string(i + 2) + "_apart_ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(apart).count()));
    EXPECT_GE(apart, step) << "attempt " << i + 2;
    EXPECT_LT(apart, step + 300ms) << "attempt " << i + 2;  // waiting for the ignored close adds 5 s
  }
  // The closes ran beside the back-off and still ended every failed connection in their time.
  for (std::size_t i = 1; i <= ATTEMPTS - 1; ++i) {
    EXPECT_TRUE(loop.run_until([&] { return server.peer_gone(static_cast<int>(i)); }, 10s)) << i;
    EXPECT_EQ(server.close_codes(static_cast<int>(i)), std::vector<int>{1000}) << i;
  }
  ASSERT_TRUE(loop.run_until(
      [&] { return probe.link_up() && log.lines_with("Reconnect").back() == "Reconnected successfully"; }, 10s));
  expect_one_cycle_at_a_time(log);
}

TEST_F(ReconnectTest, EachLossCallsTheReconnectingCallbackOnce) {
  StderrCapture log;
  ManagerProbe probe(loop, server.url());
  ASSERT_EQ(probe.connect(), nullptr);
  for (int loss = 1; loss <= 3; ++loss) {
    ASSERT_TRUE(test::run_until_handshakes(loop, server, loss));
    if (loss % 2) {
      server.reset();
    } else {
      server.close();
    }
    ASSERT_TRUE(loop.run_until([&] { return log.count("Reconnected successfully") == static_cast<std::size_t>(loss); }));
    EXPECT_EQ(probe.reconnecting, loss);
    EXPECT_EQ(probe.connected, loss + 1);
  }
  EXPECT_TRUE(probe.link_up());
  expect_one_cycle_at_a_time(log);
}

struct ClosingPeerCase {
  const char* name;
  std::string token;
};

class ReconnectClosingPeerTest : public test::ServedClientTest,
                                 public ::testing::WithParamInterface<ClosingPeerCase> {};

// Whether the cycle sees the close before its check (and tries again) or after (and a new cycle
// follows) depends on timing; either way no loss may go unnoticed and no two cycles may overlap.
TEST_P(ReconnectClosingPeerTest, APeerThatClosesRightAfterTheHandshakeLeavesNoLossUnnoticed) {
  const std::string& token = GetParam().token;
  StderrCapture log;
  ManagerProbe probe(loop, server.url());
  ASSERT_TRUE(probe.open(server));
  probe.manager.set_session_token(token);
  server.set_close_after_handshake(true);
  server.drop(0);
  // Under Wine each of these connections takes seconds (up to several on a loaded machine): the
  // 16 MiB resume is written before the close is seen.
  ASSERT_TRUE(loop.run_until([&] { return server.connection_count() >= 6; }, 90s));
  server.set_close_after_handshake(false);
  const std::size_t closing_peers = server.connection_count();

  // Settles on a connection that stays: the latest one, open, resumed. Under Wine the 16 MiB resume
  // alone takes about ten seconds to arrive.
  ASSERT_TRUE(loop.run_until(
      [&] { return server.connection_count() > closing_peers && !server.received().empty() && probe.link_up(); },
      60s));
  loop.run_for(100ms);
  EXPECT_TRUE(probe.link_up());
  EXPECT_FALSE(server.peer_gone());
  EXPECT_EQ(server.received()[0].data,
            R"({"type": "reconnect_request", "payload": {"session_token": ")" + token + R"("}})");
  EXPECT_EQ(log.lines_with("Reconnect").back(), "Reconnected successfully");
  // Every announced connection that went away was followed by exactly one notice.
  EXPECT_EQ(probe.connected, probe.reconnecting + 1);
  EXPECT_GE(probe.reconnecting, 2);
  // None of the closing peers' connections is left open.
  for (std::size_t i = 0; i + 1 < server.connection_count(); ++i) {
    EXPECT_TRUE(loop.run_until([&] { return server.peer_gone(static_cast<int>(i)); }, 2s)) << i;
  }
  expect_one_cycle_at_a_time(log);
}

INSTANTIATE_TEST_SUITE_P(Tokens, ReconnectClosingPeerTest,
                         ::testing::Values(ClosingPeerCase{"small_token", "tok-9"},
                                           // A resume still being written when the close comes.
                                           ClosingPeerCase{"token_beyond_socket_buffers", std::string(16 << 20, 't')}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReconnectTest, AFailedFirstConnectIsTheCallersAndStartsNoCycle) {
  StderrCapture log;
  server.set_refusing(true);
  ManagerProbe probe(loop, server.url());
  EXPECT_NE(probe.connect(), nullptr);
  EXPECT_EQ(probe.manager.connection(), nullptr);
  loop.run_for(50ms);
  EXPECT_EQ(log.count("Reconnect"), 0u);
  EXPECT_EQ(probe.connected, 0);
  server.set_refusing(false);
  EXPECT_EQ(probe.connect(), nullptr);
  EXPECT_TRUE(probe.link_up());
}

struct DisconnectCase {
  const char* name;
  // Brings the manager to the moment disconnect is called.
  void (*arrange)(WsTestServer&, ClientLoop&, ManagerProbe&, const StderrCapture&);
  ReconnectSettings (*settings)();
};

ReconnectSettings slow_back_off() {
  ReconnectSettings settings;
  settings.initial_delay = std::chrono::duration<double>(0.3);
  return settings;
}

ReconnectSettings hanging_attempts() {
  ReconnectSettings settings = fast_settings();
  settings.connection.open_timeout = 10s;
  return settings;
}

const DisconnectCase DISCONNECT_CASES[] = {
    {"while_connected", [](WsTestServer&, ClientLoop&, ManagerProbe&, const StderrCapture&) {}, fast_settings},
    {"during_the_back_off_wait",
     [](WsTestServer& server, ClientLoop& loop, ManagerProbe&, const StderrCapture& log) {
       server.drop(0);
       ASSERT_TRUE(loop.run_until([&] { return log.count("Reconnecting in 0.3s...") == 1; }));
     },
     slow_back_off},
    {"during_an_attempt_that_hangs",
     [](WsTestServer& server, ClientLoop& loop, ManagerProbe&, const StderrCapture&) {
       server.set_handshaking(false);
       server.drop(0);
       ASSERT_TRUE(loop.run_until([&] { return server.tcp_accept_count() == 2; }));
     },
     hanging_attempts},
};

class ReconnectDisconnectTest : public test::ServedClientTest, public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(ReconnectDisconnectTest, StopsEverythingAndConnectLeadsBack) {
  const DisconnectCase& c = GetParam();
  StderrCapture log;
  ManagerProbe probe(loop, server.url(), c.settings());
  ASSERT_TRUE(probe.open(server));
  probe.manager.set_session_token("tok");
  c.arrange(server, loop, probe, log);
  const std::size_t accepted = server.tcp_accept_count();

  ASSERT_EQ(loop.run(probe.manager.disconnect()), nullptr);
  EXPECT_EQ(probe.manager.connection(), nullptr);
  EXPECT_EQ(probe.manager.session_token(), std::nullopt);
  loop.run_for(700ms);  // past the back-off wait of the slow case
  EXPECT_EQ(server.tcp_accept_count(), accepted);
  EXPECT_TRUE(server.peer_gone(0));
  EXPECT_EQ(log.count("Reconnect failed"), 0u);
  EXPECT_EQ(log.count("Reconnected successfully"), 0u);
  EXPECT_EQ(log.count("Task failed"), 0u);
  const int reconnecting = probe.reconnecting;

  server.set_handshaking(true);
  ASSERT_TRUE(probe.open(server));
  EXPECT_TRUE(probe.link_up());
  server.drop(1);
  ASSERT_TRUE(loop.run_until([&] { return probe.reconnecting == reconnecting + 1 && probe.link_up(); }));
}

INSTANTIATE_TEST_SUITE_P(Moments, ReconnectDisconnectTest, ::testing::ValuesIn(DISCONNECT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuva
