// The round trip a Connection measures, through a proxy that delays what the client sends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "client/network/connection.hpp"
#include "network_test_support.hpp"
#include "support/tcp_proxy.hpp"
#include "support/ws_test_server.hpp"

namespace zuva {
namespace {

using namespace std::chrono_literals;
using test::ClientLoop;
using test::ConnectionProbe;
using test::TcpProxy;
using test::WsTestServer;

std::string proxy_url(const TcpProxy& proxy) { return "ws://127.0.0.1:" + std::to_string(proxy.port()); }

// A ping is timed from the completion of its write, which on a busy machine the client may handle
// a few milliseconds after the proxy has read the ping: a round trip can come out that much short.
constexpr auto STAMPED_LATE = 20ms;

struct RoundTripCase {
  const char* name;
  std::chrono::milliseconds ping_interval;
  bool measuring;
};

// Both kinds of ping are timed: the keep-alive's alone, and the measuring ones between them.
const RoundTripCase ROUND_TRIPS[] = {
    {"keep_alive", 100ms, false},
    {"measuring", 30s, true},
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, IsTheLinkDelayAndLittleMore) {
  const RoundTripCase& c = GetParam();
  constexpr auto DELAY = 80ms;
  WsTestServer server;
  TcpProxy proxy(0, server.port(), {.one_way = DELAY});
  ClientLoop loop;
  ConnectionSettings settings;
  settings.ping_interval = c.ping_interval;
  settings.measure_interval = 100ms;
  ConnectionProbe probe(loop, proxy_url(proxy), settings);
  ASSERT_EQ(probe.connect(), nullptr);
  probe.connection->measure_round_trip(c.measuring);
  probe.listen();
  ASSERT_TRUE(loop.run_until([&] { return probe.round_trips.size() >= 3; }, 5s));
  for (const auto round_trip : probe.round_trips) {
    EXPECT_GE(round_trip, DELAY - STAMPED_LATE);
    EXPECT_LT(round_trip, DELAY + 200ms) << std::chrono::duration<double, std::milli>(round_trip).count() << " ms";
  }
  EXPECT_TRUE(probe.connection->connected());
}

INSTANTIATE_TEST_SUITE_P(Pings, RoundTripTest, ::testing::ValuesIn(ROUND_TRIPS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RoundTripMeasuringTest, StopsWhenTurnedOff) {
  WsTestServer server;
  ClientLoop loop;
  ConnectionSettings settings;
  settings.measure_interval = 50ms;  // the keep-alive's 20 s stay out of the test
  ConnectionProbe probe(loop, server.url(), settings);
  ASSERT_EQ(probe.connect(), nullptr);
  probe.listen();
  loop.run_for(200ms);
  EXPECT_TRUE(probe.round_trips.empty()) << "no measuring before it is asked for";
  probe.connection->measure_round_trip(true);
  ASSERT_TRUE(loop.run_until([&] { return probe.round_trips.size() >= 3; }, 5s));
  probe.connection->measure_round_trip(false);
  loop.run_for(100ms);  // a pong on its way may still come
  const auto measured = probe.round_trips.size();
  loop.run_for(400ms);  // eight measuring intervals
  EXPECT_EQ(probe.round_trips.size(), measured);
}

// A link slower than the pong timeout is dead even while the pongs of earlier measuring pings
// keep arriving: only a pong of the keep-alive's ping or a later one answers it.
TEST(RoundTripMeasuringTest, PongsOfEarlierPingsLeaveTheKeepAliveDeadline) {
  constexpr auto DELAY = 400ms;
  WsTestServer server;
  TcpProxy proxy(0, server.port(), {.one_way = DELAY});
  ClientLoop loop;
  ConnectionSettings settings;
  settings.ping_interval = 300ms;
  settings.pong_timeout = 300ms;
  settings.measure_interval = 50ms;
  ConnectionProbe probe(loop, proxy_url(proxy), settings);
  ASSERT_EQ(probe.connect(), nullptr);
  probe.connection->measure_round_trip(true);
  const auto connected_at = std::chrono::steady_clock::now();
  probe.listen();
  ASSERT_TRUE(loop.run_until([&] { return probe.disconnects == 1; }, 5s));
  const auto elapsed = std::chrono::steady_clock::now() - connected_at;
  EXPECT_FALSE(probe.round_trips.empty()) << "the first measuring pings were answered before the end";
  for (const auto round_trip : probe.round_trips) EXPECT_GE(round_trip, DELAY - STAMPED_LATE);
  // The keep-alive's ping at 300 ms is answered no sooner than 700 ms: dead at 600 ms. Counting
  // the earlier pongs (the first at 400 ms) would have kept the link past a second.
  EXPECT_GE(elapsed, settings.ping_interval + settings.pong_timeout);
  EXPECT_LT(elapsed, settings.ping_interval + settings.pong_timeout + 350ms)
      << std::chrono::duration<double, std::milli>(elapsed).count() << " ms";
}

}  // namespace
}  // namespace zuva
