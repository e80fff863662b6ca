// The relay's one memory budget over every queue, against the real relay: when clients that read
// nothing fill it, the one holding the most loses its connection and the others, and unrelated
// sessions, carry on; what waits for away clients counts too; a flood of tiny answers is bounded
// by what it really takes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "relay/metrics_client.hpp"
#include "relay/peers.hpp"
#include "support/process_usage.hpp"
#include "support/relay_process.hpp"

namespace zuva::test {
namespace {

constexpr int SMALL_BUFFER = 16 * 1024;  // viewers that read nothing hold little in their kernel

// Bytes the relay's queues take now, as its metrics say.
long long queued_bytes(unsigned short metrics) { return scrape(metrics).at("zuva_relay_queued_bytes"); }

void fill(const Peer& host, int megabytes) {
  for (int i = 0; i < megabytes; ++i) host.send("clipboard_update", {{"text", std::string(1'000'000, 'a' + i % 26)}});
  host.sync();  // the relay has queued them all
}

void expect_streaming(const Pair& pair) {
  pair.host.ws->send_binary(frame_bytes(5000, 5));
  EXPECT_EQ(pair.viewer.ws->receive().data, frame_bytes(5000, 5));
}

TEST(MemoryBudget, TheClientHoldingTheMostLosesItsConnectionAndTheOthersKeepTheirs) {
  // 48 MiB in all; each queue below its own 32 MiB, but the two together above the budget.
  RelayProcess relay({"--plain", "--metrics", "127.0.0.1:0", "--memory-budget", "48"});
  const unsigned short metrics = metrics_port(relay);
  const Pair unrelated = start_session(relay.port());
  const Pair most = start_session(relay.port(), SMALL_BUFFER);
  const Pair less = start_session(relay.port(), SMALL_BUFFER);
  fill(most.host, 28);
  EXPECT_GT(queued_bytes(metrics), 25'000'000);
  fill(less.host, 24);
  ASSERT_TRUE(relay.wait_for_log("memory budget of 50331648 bytes is used up")) << relay.log();
  std::size_t got = 0;
  EXPECT_EQ(most.viewer.ws->wait_closed(10s, &got), -1);
  EXPECT_LT(got, 28u);
  const auto samples = scrape(metrics);
  EXPECT_EQ(samples.at("zuva_relay_closed_total{cause=\"memory_budget\"}"), 1);
  EXPECT_LE(samples.at("zuva_relay_queued_bytes"), 48 << 20);
  // The other one gets everything it was sent, in order.
  for (int i = 0; i < 24; ++i) {
    const auto message = less.viewer.expect("clipboard_update");
    ASSERT_EQ(message.at("text").as_string(), std::string(1'000'000, 'a' + i % 26)) << i;
  }
  expect_streaming(unrelated);
}

// Ten away sessions holding 30 MiB each once kept 310 MB for the whole grace period: what waits
// for an away client is charged like any queue, and past the budget the away session holding the
// most ends at once, its partner told.
TEST(MemoryBudget, WhatWaitsForAwayClientsCountsAndTheAwaySessionHoldingTheMostEnds) {
  RelayProcess relay({"--plain", "--metrics", "127.0.0.1:0", "--memory-budget", "48"});
  const unsigned short metrics = metrics_port(relay);
  const Pair unrelated = start_session(relay.port());
  std::vector<Pair> away;
  for (const int megabytes : {28, 12}) {
    const Pair& pair = away.emplace_back(start_session(relay.port(), SMALL_BUFFER));
    fill(pair.host, megabytes);
    pair.viewer.ws->drop();
    ASSERT_TRUE(relay.wait_for_log("Client " + pair.viewer.id + " lost its connection")) << relay.log();
  }
  EXPECT_GT(queued_bytes(metrics), 38'000'000);
  const Pair live = start_session(relay.port(), SMALL_BUFFER);
  fill(live.host, 12);
  EXPECT_EQ(away[0].host.expect("disconnect").at("reason").as_string(), "Veza sa partnerom je izgubljena.");
  ASSERT_TRUE(wait_for_sample(metrics, "zuva_relay_closed_total{cause=\"memory_budget\"}", 1)) << relay.log();
  EXPECT_LE(queued_bytes(metrics), 48 << 20);
  // The smaller away session still waits, and the live one keeps its connection.
  EXPECT_FALSE(away[1].host.ws->try_receive(std::chrono::milliseconds(0)).has_value());
  live.host.sync();
  expect_streaming(unrelated);
}

TEST(MemoryBudget, AFloodOfTinyAnswersIsBoundedByWhatItReallyTakes) {
  // 250,000 answers of about 60 bytes: 15 MB of payload, under the 16 MiB budget, but about twice
  // that in memory. The margin covers what the kernel's buffers take off the queue: with 200,000
  // answers the relay's send buffer, grown on a busy machine, sometimes kept the queue under the
  // budget.
  RelayProcess relay({"--plain", "--metrics", "127.0.0.1:0", "--memory-budget", "16"});
  const unsigned short metrics = metrics_port(relay);
  const Pair unrelated = start_session(relay.port());
  const long rss_before = rss_kib(relay.pid());
  const Peer flooder = join(relay.port(), {}, SMALL_BUFFER);
  int sent = 0;
  try {
    for (; sent < 250'000; ++sent) flooder.ws->send_text("{}");
  } catch (const ConnectionClosed&) {
  }
  // The relay may still be reading the flood on a loaded machine.
  ASSERT_TRUE(wait_for_sample(metrics, "zuva_relay_closed_total{cause=\"memory_budget\"}", 1, 30s))
      << sent << " sent, " << queued_bytes(metrics) << " bytes queued\n"
      << relay.log();
  const long rss_after = rss_kib(relay.pid());
  std::printf("flood: %d messages sent before the close; relay RSS %ld KiB before, %ld KiB after\n", sent,
              rss_before, rss_after);
  EXPECT_LT(rss_after - rss_before, 64 * 1024);
  EXPECT_EQ(flooder.ws->wait_closed(10s), -1);
  EXPECT_LT(scrape(metrics).at("zuva_relay_queued_bytes"), 1 << 20);
  expect_streaming(unrelated);
}

}  // namespace
}  // namespace zuva::test
