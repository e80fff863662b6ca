// What an operator sees of the relay: SIGHUP is logged and changes nothing, a TCP probe that
// closes without a byte is counted, not logged as a failure, and --metrics serves /healthz and
// counts that follow a scripted session exactly.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "support/test_certificate.hpp"
#include "relay/metrics_client.hpp"
#include "relay/peers.hpp"
#include "support/relay_process.hpp"

namespace zuva::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

const std::vector<std::string> WITH_METRICS = {"--plain", "--metrics", "127.0.0.1:0", "--resume-grace", "5"};

TEST(Operator, SighupIsLoggedAndTheRelayKeepsServing) {
  RelayProcess relay;
  const Pair pair = start_session(relay.port());
  ASSERT_EQ(::kill(relay.pid(), SIGHUP), 0);
  ASSERT_TRUE(relay.wait_for_log("SIGHUP received"));
  ASSERT_EQ(::kill(relay.pid(), SIGHUP), 0);  // and again: the handler stays
  ASSERT_TRUE(relay.wait_for_log("SIGHUP received", 5s, 2));
  EXPECT_TRUE(relay.running());
  pair.host.ws->send_binary(frame_bytes(100, 4));
  EXPECT_EQ(pair.viewer.ws->receive().data, frame_bytes(100, 4));
  const Peer newcomer = join(relay.port());
  newcomer.sync();
}

class SilentProbe : public testing::TestWithParam<bool> {};

TEST_P(SilentProbe, IsCountedAndNotLoggedWhileAByteOfGarbageIsLogged) {
  const bool tls = GetParam();
  const std::string dir = std::filesystem::temp_directory_path() / ("zuva-relay-probe-" + std::to_string(getpid()));
  std::vector<std::string> args = {"--metrics", "127.0.0.1:0"};
  if (tls) {
    make_certificate_dir(dir);
    args.insert(args.end(), {"--cert", dir + "/server.crt", "--key", dir + "/server.key"});
  } else {
    args.push_back("--plain");
  }
  RelayProcess relay(args);
  const unsigned short metrics = metrics_port(relay);
  asio::io_context io;
  for (int i = 0; i < 3; ++i) {
    tcp::socket probe(io);
    probe.connect({asio::ip::make_address("127.0.0.1"), relay.port()});
  }  // each closes at once
  ASSERT_TRUE(wait_for_sample(metrics, "zuva_relay_silent_probes_total", 3));
  tcp::socket garbage(io);
  garbage.connect({asio::ip::make_address("127.0.0.1"), relay.port()});
  asio::write(garbage, asio::buffer(std::string("\r\n\r\n")));
  garbage.shutdown(tcp::socket::shutdown_send);
  const std::string failure = tls ? "TLS handshake with 127.0.0.1:" : "Opening handshake from 127.0.0.1:";
  ASSERT_TRUE(relay.wait_for_log(failure)) << relay.log();
  EXPECT_EQ(count_occurrences(relay.log(), failure), 1u) << relay.log();  // the garbage, not the probes
  const auto samples = scrape(metrics);
  EXPECT_EQ(samples.at("zuva_relay_silent_probes_total"), 3);
  EXPECT_EQ(samples.at(tls ? "zuva_relay_opening_failures_total{stage=\"tls\"}"
                           : "zuva_relay_opening_failures_total{stage=\"http\"}"),
            1);
  EXPECT_EQ(samples.at("zuva_relay_connections_total"), 4);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, SilentProbe, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "tls" : "plain"; });

TEST(Metrics, HealthAndUnknownPaths) {
  RelayProcess relay(WITH_METRICS);
  const unsigned short port = metrics_port(relay);
  const HttpAnswer health = http_get(port, "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  EXPECT_EQ(http_get(port, "/nothing").status, 404);
  EXPECT_NE(http_get(port, "/metrics").body.find("# TYPE zuva_relay_drops_total counter\n"), std::string::npos);
}

TEST(Metrics, CountsFollowAScriptedSession) {
  RelayProcess relay(WITH_METRICS);
  const unsigned short port = metrics_port(relay);
  Pair pair = start_session(relay.port());
  std::size_t forwarded = 0;
  for (unsigned char mark = 1; mark <= 3; ++mark) {
    const std::string frame = frame_bytes(1000 * mark, mark);
    pair.host.ws->send_binary(frame);
    EXPECT_EQ(pair.viewer.ws->receive().data, frame);  // read before the next, so none is replaced
    forwarded += frame.size();
  }
  const std::string input = control_text("input_event", {{"action", "mouse_move"}, {"x", 1}, {"y", 2}});
  pair.viewer.ws->send_text(input);
  pair.host.expect("input_event");
  forwarded += input.size();
  pair.host.send("input_event", {{"action", "mouse_move"}, {"x", 1}, {"y", 2}});  // not the host's to send
  pair.viewer.ws->send_binary(frame_bytes(10, 9));                               // not the viewer's to send
  pair.viewer.send("select_monitor", {{"index", "one"}});                         // malformed
  pair.viewer.ws->send_text("not json");
  pair.viewer.expect("error");
  pair.host.sync();

  pair.viewer.ws->drop();
  ASSERT_TRUE(relay.wait_for_log("lost its connection"));
  std::string newest;
  // While it is away only the newest is kept. Each frame is through before the next is sent: one
  // read while the last still waits to be taken would replace it already on the way in.
  for (unsigned char mark = 4; mark <= 6; ++mark) {
    newest = frame_bytes(500 * mark, mark);
    pair.host.ws->send_binary(newest);
    forwarded += newest.size();
    pair.host.sync();
  }
  const Peer back = join(relay.port());
  back.send("reconnect_request", {{"session_token", pair.viewer.token}});
  back.expect("assign_id");
  back.expect("reconnect_accepted");
  EXPECT_EQ(back.ws->receive().data, newest);
  const Peer stranger = join(relay.port());
  stranger.send("reconnect_request", {{"session_token", pair.viewer.token}});  // rotated: void now
  stranger.expect("disconnect");
  back.send("reconnect_request", {{"session_token", "00"}});  // not from a fresh connection
  back.expect("error");
  back.send("disconnect");
  pair.host.expect("disconnect");

  auto samples = scrape(port);
  const std::map<std::string, long long> expected = {
      {"zuva_relay_connections_total", 4},
      {"zuva_relay_clients_joined_total", 4},
      {"zuva_relay_requests_total", 1},
      {"zuva_relay_sessions_started_total", 1},
      {"zuva_relay_sessions_ended_total", 1},
      {"zuva_relay_frames_forwarded_total", 6},
      {"zuva_relay_drops_total{cause=\"superseded\"}", 2},
      {"zuva_relay_bytes_forwarded_total", static_cast<long long>(forwarded)},
      {"zuva_relay_drops_total{cause=\"role\"}", 1},
      {"zuva_relay_drops_total{cause=\"binary\"}", 1},
      {"zuva_relay_drops_total{cause=\"malformed\"}", 1},
      // the sync messages ("{}") of the helpers count too: four from the host
      {"zuva_relay_drops_total{cause=\"invalid\"}", 5},
      {"zuva_relay_resumes_total{outcome=\"accepted\"}", 1},
      {"zuva_relay_resumes_total{outcome=\"expired\"}", 1},
      {"zuva_relay_resumes_total{outcome=\"refused\"}", 1},
      {"zuva_relay_grace_expired_total", 0},
      {"zuva_relay_clients", 3},
      {"zuva_relay_sessions", 0},
      {"zuva_relay_connections", 3},
  };
  for (const auto& [name, value] : expected) {
    ASSERT_TRUE(samples.count(name)) << name;
    EXPECT_EQ(samples[name], value) << name;
  }
}

}  // namespace
}  // namespace zuva::test
