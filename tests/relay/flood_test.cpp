// Each abuse limit under a flood of its own against the real relay: the relay's memory and its log
// stay bounded, and an unrelated session keeps streaming, its frame latency measured between the
// rounds of the flood.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "relay/peers.hpp"
#include "support/process_usage.hpp"
#include "support/relay_process.hpp"
#include "support/ws_client.hpp"

namespace zuva::test {
namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 5;

// What a flood keeps between its rounds: the connections it opened stay open.
struct Flooders {
  unsigned short port = 0;
  std::vector<Peer> peers;
  std::vector<Pair> pairs;
  int refused = 0;      // answers that show the limit at work
  int connections = 0;  // accepted ones, each logged as it comes and goes
};

struct FloodCase {
  const char* name;
  std::vector<std::string> args;
  void (*prepare)(Flooders&);
  void (*round)(Flooders&, int round);
  int refused_at_least;  // over all rounds
};

void nothing_to_prepare(Flooders&) {}

void host_to_ask(Flooders& f) { f.peers.push_back(join(f.port)); }

// 2,000 askers reached one host in 3.1 s: here 200, beyond its five pending places.
void askers_of_one_host(Flooders& f, int) {
  const std::string host_id = f.peers.front().id;
  for (int i = 0; i < 40; ++i) {
    const std::size_t asker = f.peers.size();  // the host is the first peer
    const Peer& peer = f.peers.emplace_back(join(f.port));
    ++f.connections;
    peer.send("connect_request", {{"target_id", host_id}});
    if (asker <= 5) continue;  // the first five wait for the host's answer
    if (peer.expect("session_rejected").at("message").as_string() == "Klijent " + host_id + " je zauzet.") ++f.refused;
  }
}

// ID enumeration over fresh connections, each probing a few IDs; the limit is per address.
void probes_across_connections(Flooders& f, int round) {
  for (int c = 0; c < 20; ++c) {
    const Peer prober = join(f.port);
    ++f.connections;
    for (int i = 0; i < 5; ++i) {
      prober.send("connect_request", {{"target_id", std::to_string(100'000'000 + round * 1000 + c * 10 + i)}});
    }
    for (int i = 0; i < 5; ++i) {
      if (prober.expect("session_rejected").at("message").as_string() == "Previše zahteva, pokušajte kasnije.") {
        ++f.refused;
      }
    }
  }
}

// Connections from one address beyond its share, each refused at the opening.
void connections_from_one_address(Flooders& f, int) {
  for (int i = 0; i < 40; ++i) {
    try {
      f.peers.push_back(join(f.port));
      ++f.connections;
    } catch (const HandshakeRefused& refusal) {
      if (refusal.status == 503) ++f.refused;
    }
  }
}

void session_to_flood(Flooders& f) { f.pairs.push_back(start_session(f.port)); }

// 140,000 records froze a viewer for minutes: lists over the limit never reach it.
void monitor_lists(Flooders& f, int) {
  json::array monitors;
  for (int i = 0; i < 20'000; ++i) {
    monitors.push_back(json::object{{"index", i + 1}, {"left", 0}, {"top", 0}, {"width", 800}, {"height", 600}});
  }
  const json::object payload{{"monitors", monitors}};
  const Pair& pair = f.pairs.front();
  for (int i = 0; i < 5; ++i) pair.host.send("monitor_list", payload);
  pair.host.sync();
  f.refused += 5;
  EXPECT_FALSE(pair.viewer.ws->try_receive(std::chrono::milliseconds(0)).has_value());
}

const FloodCase FLOODS[] = {
    {"pending_requests_per_host", {"--max-pending", "5", "--refusal-delay", "0", "--max-per-address", "1000",
                                   "--address-requests", "1000"},
     host_to_ask, askers_of_one_host,
     ROUNDS * 40 - 5},
    {"requests_per_address", {"--address-requests", "20", "--refusal-delay", "0"}, nothing_to_prepare,
     probes_across_connections, ROUNDS * 100 - 20},
    {"connections_per_address", {"--max-per-address", "30"}, nothing_to_prepare, connections_from_one_address,
     ROUNDS * 40 - 28},
    {"monitor_records", {}, session_to_flood, monitor_lists, ROUNDS * 5},
};

class AbuseFlood : public testing::TestWithParam<FloodCase> {};

TEST_P(AbuseFlood, KeepsMemoryAndLogBoundedAndAnotherSessionStreaming) {
  const FloodCase& c = GetParam();
  std::vector<std::string> args{"--plain"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RelayProcess relay(args);
  const Pair other = start_session(relay.port());
  Flooders flooders;
  flooders.port = relay.port();
  c.prepare(flooders);
  const long rss_before = rss_kib(relay.pid());
  const std::size_t log_before = relay.log().size();

  long long worst_latency_us = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    c.round(flooders, round);
    const auto start = Clock::now();
    other.host.ws->send_binary(frame_bytes(20'000, static_cast<unsigned char>(round)));
    ASSERT_EQ(static_cast<unsigned char>(other.viewer.ws->receive().data.at(9)), round);
    const auto latency = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    worst_latency_us = std::max<long long>(worst_latency_us, latency);
  }
  RecordProperty("worst_frame_latency_us", std::to_string(worst_latency_us));
  EXPECT_LT(worst_latency_us, 500'000);
  EXPECT_GE(flooders.refused, c.refused_at_least);

  const std::size_t written = relay.log().size() - log_before;
  const long rss_growth_kib = rss_kib(relay.pid()) - rss_before;
  RecordProperty("log_bytes", std::to_string(written));
  RecordProperty("rss_growth_kib", std::to_string(rss_growth_kib));
  // Each accepted connection's coming and going is logged; the refusals take a line per cause.
  EXPECT_LT(written, 150u * flooders.connections + 2'000u) << relay.log().substr(log_before);
  EXPECT_LT(rss_growth_kib, 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Table, AbuseFlood, testing::ValuesIn(FLOODS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuva::test
