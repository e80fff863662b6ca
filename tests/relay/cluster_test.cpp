// Three relay nodes joined through a three-server NATS cluster, all on loopback, behind a TCP
// spreader as an operator's load balancer: the asking rules, session traffic and resumes between
// clients on different nodes, a node that stops cleanly, and a NATS server that fails.
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "relay/peers.hpp"
#include "support/nats_cluster.hpp"
#include "support/relay_process.hpp"
#include "support/tcp_proxy.hpp"
#include "support/waiting.hpp"

namespace zuva::test {
namespace {

namespace json = boost::json;

constexpr int NODES = 3;
// A relay waits for a NATS cluster that has just started to elect its JetStream leaders.
constexpr auto NODE_START = 40s;
constexpr const char* MONITOR_LIST =
    R"({"type": "monitor_list", "payload": {"monitors": [{"index": 1, "left": 0, "top": 0, "width": 1920, "height": 1080}]}})";
constexpr const char* INPUT_EVENT =
    R"({"type": "input_event", "payload": {"action": "mouse_click", "x": 10, "y": 20, "button": "left"}})";

void expect_rejected(const Peer& peer, const std::string& text) {
  EXPECT_EQ(peer.expect("session_rejected").at("message").as_string(), text);
}

std::string busy(const std::string& id) { return "Klijent " + id + " je zauzet."; }

// The next message must be a binary frame with this mark.
void expect_frame(const Peer& peer, unsigned char mark) {
  const Received received = peer.ws->receive(10s);
  ASSERT_FALSE(received.text) << received.data;
  EXPECT_EQ(received.data, frame_bytes(64, mark));
}

// Reads the answer of a resume: its old ID back, then a new token.
void expect_resumed(Peer& peer, const std::string& id) {
  EXPECT_EQ(peer.expect("assign_id").at("id").as_string(), id);
  peer.id = id;
  peer.token = std::string(peer.expect("reconnect_accepted").at("session_token").as_string());
}

class Cluster : public testing::Test {
 protected:
  void SetUp() override {
    if (!NatsCluster::installed()) GTEST_SKIP() << "nats-server is not installed";
    nats = std::make_unique<NatsCluster>(NODES);
    std::vector<std::uint16_t> ports;
    for (int node = 0; node < NODES; ++node) {
      relays.push_back(std::make_unique<RelayProcess>(
          std::vector<std::string>{"--plain", "--cluster", nats->urls(), "--node-name", "node" + std::to_string(node),
                                   "--threads", "2", "--refusal-delay", "0", "--resume-grace", "30"},
          0, NODE_START));
      ports.push_back(relays.back()->port());
    }
    spreader = std::make_unique<TcpProxy>(ports);
    // On a busy machine the directory of a cluster that has just started may not answer at once:
    // every node answers an ask across nodes before a test begins.
    for (int node = 0; node < NODES; ++node) ASSERT_TRUE(asking_works(node, (node + 1) % NODES)) << node;
  }

  // A fresh asker per try, so that no rate limit is reached; the host refuses the ask it hears.
  ::testing::AssertionResult asking_works(int asker_node, int host_node) const {
    const Peer host = join(port(host_node));
    const bool works = eventually(
        [&] {
          const Peer asker = join(port(asker_node));
          asker.send("connect_request", {{"target_id", host.id}});
          const auto heard = host.ws->try_receive(5s);
          if (!heard || !heard->text || json::parse(heard->data).at("type") != "connect_request") return false;
          host.send("connect_response", {{"accepted", false}});
          return true;
        },
        60s);
    return works ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no ask crossed the nodes in 60 s";
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (std::size_t node = 0; node < relays.size(); ++node) std::cerr << "node" << node << ":\n" << relays[node]->log();
  }

  unsigned short port(int node) const { return relays.at(static_cast<std::size_t>(node))->port(); }

  // A session between a host on one node and a viewer on another.
  Pair session_across(int host_node, int viewer_node) const {
    return pair_up(join(port(host_node)), join(port(viewer_node)));
  }

  std::unique_ptr<NatsCluster> nats;
  std::vector<std::unique_ptr<RelayProcess>> relays;
  std::unique_ptr<TcpProxy> spreader;
};

TEST_F(Cluster, AskingAcrossNodesKeepsTheRulesOfOneNode) {
  const Peer host = join(port(0));
  const Peer viewer = join(port(1));
  const Peer second = join(port(2));
  viewer.send("connect_request", {{"target_id", "000000000"}});
  expect_rejected(viewer, "Klijent 000000000 nije dostupan.");

  // The host on another node hears the request with the asker's ID, and refuses it.
  viewer.send("connect_request", {{"target_id", host.id}});
  EXPECT_EQ(host.expect("connect_request").at("viewer_id").as_string(), viewer.id);
  host.send("connect_response", {{"accepted", false}});
  expect_rejected(viewer, "Korisnik je odbio zahtev.");

  // Askers from two other nodes stack up at the host: its answer goes to the later one.
  viewer.send("connect_request", {{"target_id", host.id}});
  EXPECT_EQ(host.expect("connect_request").at("viewer_id").as_string(), viewer.id);
  second.send("connect_request", {{"target_id", host.id}});
  EXPECT_EQ(host.expect("connect_request").at("viewer_id").as_string(), second.id);
  host.send("connect_response", {{"accepted", true}});
  EXPECT_EQ(host.expect("session_started").at("partner_id").as_string(), second.id);
  EXPECT_EQ(second.expect("session_started").at("partner_id").as_string(), host.id);
  expect_rejected(viewer, busy(host.id));

  // A host in a session is busy for an asker on any node, and the asker's rate limit holds.
  const Peer third = join(port(1));
  for (int i = 0; i < 5; ++i) {
    third.send("connect_request", {{"target_id", host.id}});
    expect_rejected(third, busy(host.id));
  }
  third.send("connect_request", {{"target_id", host.id}});
  expect_rejected(third, "Previše zahteva, pokušajte kasnije.");
  // Asking someone while asked: the request waiting at the asker ends.
  const Peer fourth = join(port(2));
  fourth.send("connect_request", {{"target_id", viewer.id}});
  EXPECT_EQ(viewer.expect("connect_request").at("viewer_id").as_string(), fourth.id);
  const Peer fifth = join(port(1));
  viewer.send("connect_request", {{"target_id", fifth.id}});
  expect_rejected(fourth, busy(viewer.id));
  EXPECT_EQ(fifth.expect("connect_request").at("viewer_id").as_string(), viewer.id);
}

TEST_F(Cluster, SessionTrafficCrossesNodesInOrderAndByRole) {
  Pair pair = session_across(0, 1);
  pair.host.ws->send_binary(frame_bytes(64, 1));
  pair.host.ws->send_text(MONITOR_LIST);
  pair.host.send("clipboard_update", {{"text", "od domaćina"}});
  expect_frame(pair.viewer, 1);
  EXPECT_EQ(pair.viewer.expect("monitor_list").at("monitors").as_array().size(), 1u);
  EXPECT_EQ(pair.viewer.expect("clipboard_update").at("text").as_string(), "od domaćina");

  pair.viewer.ws->send_binary(frame_bytes(64, 2));  // not the viewer's to send: dropped
  pair.viewer.ws->send_text(INPUT_EVENT);
  pair.viewer.send("select_monitor", {{"index", 1}});
  pair.viewer.send("clipboard_update", {{"text", "od gledaoca"}});
  EXPECT_EQ(pair.host.expect("input_event").at("action").as_string(), "mouse_click");
  EXPECT_EQ(pair.host.expect("select_monitor").at("index").as_int64(), 1);
  EXPECT_EQ(pair.host.expect("clipboard_update").at("text").as_string(), "od gledaoca");

  // A frame far above NATS's default message size goes whole.
  const std::string big = frame_bytes(9'000'000, 4);
  pair.host.ws->send_binary(big);
  const Received received = pair.viewer.ws->receive(20s);
  EXPECT_FALSE(received.text);
  EXPECT_TRUE(received.data == big) << received.data.size() << " bytes";

  pair.viewer.send("disconnect");
  EXPECT_EQ(pair.host.expect("disconnect").at("reason").as_string(), "Partner je prekinuo vezu.");
}

TEST_F(Cluster, SlowViewerOnAnotherNodeSeesFewerFramesNeverOlderOnes) {
  const Pair pair = session_across(0, 1);
  expect_latest_wins_while_viewer_waits(pair.host, pair.viewer);
}

TEST_F(Cluster, BothSidesResumeThroughOtherNodes) {
  Pair pair = session_across(0, 1);
  pair.viewer.ws->drop();
  pair.host.ws->send_binary(frame_bytes(64, 7));  // kept for the viewer while it is away
  pair.host.sync();
  Peer viewer = join(port(2));
  viewer.send("reconnect_request", {{"session_token", pair.viewer.token}});
  expect_resumed(viewer, pair.viewer.id);
  expect_frame(viewer, 7);

  pair.host.ws->drop();
  Peer host = join(port(1));
  host.send("reconnect_request", {{"session_token", pair.host.token}});
  expect_resumed(host, pair.host.id);
  host.ws->send_binary(frame_bytes(64, 8));
  host.send("clipboard_update", {{"text", "opet"}});
  expect_frame(viewer, 8);
  EXPECT_EQ(viewer.expect("clipboard_update").at("text").as_string(), "opet");

  // The tokens a resume made void are void on every node.
  for (int node = 0; node < NODES; ++node) {
    const Peer late = join(port(node));
    late.send("reconnect_request", {{"session_token", pair.viewer.token}});
    EXPECT_EQ(late.expect("disconnect").at("reason").as_string(), "Sesija je istekla.") << "node " << node;
  }
}

TEST_F(Cluster, NodeStoppedCleanlyHandsItsClientsOnToTheOthers) {
  Pair pair = session_across(0, 1);
  ::kill(relays[1]->pid(), SIGTERM);
  EXPECT_EQ(pair.viewer.ws->wait_closed(10s), 1000) << "a normal close, so that the client reconnects";
  EXPECT_EQ(relays[1]->stop(SIGTERM), 0);
  Peer viewer = join(spreader->port());  // the stopped node refuses: the spreader goes on to another
  viewer.send("reconnect_request", {{"session_token", pair.viewer.token}});
  expect_resumed(viewer, pair.viewer.id);
  pair.host.ws->send_binary(frame_bytes(64, 3));
  expect_frame(viewer, 3);
}

TEST_F(Cluster, KilledNodesConnectionsResumeOnTheOthers) {
  // The host announces presence, so it hears when its partner's node has gone silent.
  Pair pair = pair_up(join(port(0), {}, 0, std::string("presence")), join(port(1)));
  // A session whose state is on the node that dies: its client on another node starts again.
  Pair lost = session_across(1, 2);
  relays[1]->stop(SIGKILL);

  const json::object away = pair.host.ws->receive_control(15s);
  EXPECT_EQ(away.at("type").as_string(), "partner_away");
  EXPECT_EQ(lost.viewer.ws->wait_closed(15s), 1000);

  Peer viewer = join(spreader->port());  // the dead node refuses: the spreader goes on to another
  viewer.send("reconnect_request", {{"session_token", pair.viewer.token}});
  expect_resumed(viewer, pair.viewer.id);
  EXPECT_EQ(pair.host.expect("partner_back").at("partner_features").as_array().size(), 0u);
  pair.host.ws->send_binary(frame_bytes(64, 5));
  expect_frame(viewer, 5);

  Peer restarted = join(spreader->port());
  restarted.send("reconnect_request", {{"session_token", lost.viewer.token}});
  EXPECT_EQ(restarted.expect("disconnect").at("reason").as_string(), "Sesija je istekla.");
}

TEST_F(Cluster, KilledNatsServerLosesNoSessionIdOrToken) {
  Pair pair = session_across(0, 1);
  // The session's node writes the directory in order: once another node finds a client that
  // joined it later, the session's tokens are written too.
  const Peer witness = join(port(0));
  const Peer asker = join(port(2));
  asker.send("connect_request", {{"target_id", witness.id}});
  witness.expect("connect_request");
  asker.send("disconnect");
  Peer viewer = join(port(2));  // a fresh connection, to resume with once the server is gone
  nats->kill(0);

  // The relays move to the other servers: the session carries on.
  int sent = 0;
  const bool carried = eventually(
      [&] {
        pair.host.send("clipboard_update", {{"text", std::to_string(++sent)}});
        return pair.viewer.ws->try_receive(200ms).has_value();
      },
      20s);
  ASSERT_TRUE(carried);
  pair.host.send("clipboard_update", {{"text", "posle"}});
  std::string last;
  while (last != "posle") last = std::string(pair.viewer.expect("clipboard_update").at("text").as_string());

  // The directory kept the host's ID: an asker on a third node finds it busy, not unknown, once
  // the servers left have chosen their leaders again.
  asker.send("connect_request", {{"target_id", pair.host.id}});
  const json::object answer = asker.ws->receive_control(30s);
  EXPECT_EQ(answer.at("type").as_string(), "session_rejected");
  EXPECT_EQ(answer.at("payload").at("message").as_string(), busy(pair.host.id));

  // And the tokens: the viewer resumes through another node.
  pair.viewer.ws->drop();
  viewer.send("reconnect_request", {{"session_token", pair.viewer.token}});
  EXPECT_EQ(viewer.ws->receive_control(30s).at("payload").at("id").as_string(), pair.viewer.id);
  EXPECT_EQ(viewer.expect("reconnect_accepted").at("session_token").as_string().size(), 32u);
  pair.host.send("clipboard_update", {{"text", "nastavak"}});
  EXPECT_EQ(viewer.expect("clipboard_update").at("text").as_string(), "nastavak");
}

}  // namespace
}  // namespace zuva::test
