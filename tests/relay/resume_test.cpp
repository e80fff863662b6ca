// Lost connections and resuming on the real relay: the grace period, token rotation, the ID given
// back, what waits for an away client, and resume requests that must be refused.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "relay/peers.hpp"
#include "support/relay_process.hpp"

namespace zuva::test {
namespace {

class Resume : public testing::Test {
 protected:
  RelayProcess relay{{"--plain", "--resume-grace", "30"}};
  Pair pair = start_session(relay.port());

  // A fresh connection presents the token and reads the assign_id with its fresh ID.
  Peer fresh_with_token(const std::string& token) const {
    Peer peer = join(relay.port());
    peer.send("reconnect_request", {{"session_token", token}});
    return peer;
  }

  // Reads the resume answer: assign_id with the slot's ID, then reconnect_accepted with a new token.
  static void expect_resumed(Peer& peer, const std::string& id, const std::string& old_token) {
    EXPECT_EQ(peer.expect("assign_id").at("id").as_string(), id);
    const std::string token(peer.expect("reconnect_accepted").at("session_token").as_string());
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(token, old_token);
    peer.id = id;
    peer.token = token;
  }
};

TEST_F(Resume, ViewerComesBackToItsIdAndGetsWhatWaitedForIt) {
  const std::string viewer_id = pair.viewer.id;
  pair.viewer.ws->drop();
  ASSERT_TRUE(relay.wait_for_log("Client " + viewer_id + " lost its connection"));
  pair.host.ws->send_binary(frame_bytes(100, 1));
  pair.host.send("clipboard_update", {{"text", "while away"}});
  pair.host.ws->send_binary(frame_bytes(100, 2));
  pair.host.ws->send_binary(frame_bytes(100, 3));
  pair.host.sync();

  // Its ID is not reachable while it is away, and not given to anyone else.
  const Peer asker = join(relay.port());
  EXPECT_NE(asker.id, viewer_id);
  asker.send("connect_request", {{"target_id", viewer_id}});
  EXPECT_EQ(asker.expect("session_rejected").at("message").as_string(), "Klijent " + viewer_id + " nije dostupan.");

  Peer back = fresh_with_token(pair.viewer.token);
  const std::string released_id = back.id;
  expect_resumed(back, viewer_id, pair.viewer.token);
  EXPECT_EQ(back.expect("clipboard_update").at("text").as_string(), "while away");
  const Received frame = back.ws->receive();
  ASSERT_FALSE(frame.text);
  EXPECT_EQ(static_cast<unsigned char>(frame.data.at(9)), 3);  // only the newest frame was kept

  // The session goes on both ways, and the fresh ID was released.
  back.send("input_event", {{"action", "key_down"}, {"key", "a"}});
  EXPECT_EQ(pair.host.expect("input_event").at("key").as_string(), "a");
  asker.send("connect_request", {{"target_id", released_id}});
  EXPECT_EQ(asker.expect("session_rejected").at("message").as_string(),
            "Klijent " + released_id + " nije dostupan.");
}

TEST_F(Resume, HostComesBackAndReceivesTheViewersMessagesInOrder) {
  pair.host.ws->drop();
  ASSERT_TRUE(relay.wait_for_log("Client " + pair.host.id + " lost its connection"));
  pair.viewer.send("select_monitor", {{"index", 2}});
  pair.viewer.send("input_event", {{"action", "mouse_move"}, {"x", 5}, {"y", 6}});
  pair.viewer.sync();
  Peer back = fresh_with_token(pair.host.token);
  expect_resumed(back, pair.host.id, pair.host.token);
  EXPECT_EQ(back.expect("select_monitor").at("index").as_int64(), 2);
  EXPECT_EQ(back.expect("input_event").at("x").as_int64(), 5);
  back.ws->send_binary(frame_bytes(10, 7));
  EXPECT_EQ(static_cast<unsigned char>(pair.viewer.ws->receive().data.at(9)), 7);
}

TEST_F(Resume, TokensRotateAndAUsedTokenIsVoid) {
  pair.viewer.ws->drop();
  ASSERT_TRUE(relay.wait_for_log("lost its connection"));
  Peer back = fresh_with_token(pair.viewer.token);
  expect_resumed(back, pair.viewer.id, pair.viewer.token);
  const Peer thief = fresh_with_token(pair.viewer.token);
  EXPECT_EQ(thief.expect("disconnect").at("reason").as_string(), "Sesija je istekla.");
  // The thief is an ordinary fresh client; the session still belongs to the resumed viewer.
  pair.host.send("clipboard_update", {{"text", "to the viewer"}});
  EXPECT_EQ(back.expect("clipboard_update").at("text").as_string(), "to the viewer");
  thief.sync();
}

TEST_F(Resume, ResumeWhileTheOldConnectionIsStillOpenMovesTheSlotAndClosesTheOldOne) {
  Peer second = fresh_with_token(pair.viewer.token);
  expect_resumed(second, pair.viewer.id, pair.viewer.token);
  EXPECT_EQ(pair.viewer.ws->wait_closed(), 1000);
  pair.host.ws->send_binary(frame_bytes(10, 4));
  EXPECT_EQ(static_cast<unsigned char>(second.ws->receive().data.at(9)), 4);
  // The old connection's end did not end the session or free the slot's ID.
  ASSERT_TRUE(relay.wait_for_log("the old one is closed"));
  second.send("clipboard_update", {{"text", "ok"}});
  EXPECT_EQ(pair.host.expect("clipboard_update").at("text").as_string(), "ok");
}

TEST_F(Resume, AViewersTokenNeverGrantsTheHostSlot) {
  // The viewer presents its own token on a second connection: it gets the viewer slot back, the
  // host keeps its own, and frames still go from the host to the viewer only.
  Peer second = fresh_with_token(pair.viewer.token);
  expect_resumed(second, pair.viewer.id, pair.viewer.token);
  second.ws->send_binary(frame_bytes(10, 5));  // a viewer's frame: dropped
  second.send("clipboard_update", {{"text", "after"}});
  EXPECT_EQ(pair.host.expect("clipboard_update").at("text").as_string(), "after");
  pair.host.send("monitor_list", {{"monitors", boost::json::array()}});
  second.expect("monitor_list");
}

struct Refused {
  const char* name;
  boost::json::object payload;
};

class ResumeRefused : public Resume, public testing::WithParamInterface<Refused> {};

TEST_P(ResumeRefused, UnknownOrMalformedTokensHaveExpired) {
  const Peer fresh = join(relay.port());
  fresh.send("reconnect_request", GetParam().payload);
  EXPECT_EQ(fresh.expect("disconnect").at("reason").as_string(), "Sesija je istekla.");
}

INSTANTIATE_TEST_SUITE_P(Table, ResumeRefused,
                         testing::Values(Refused{"unknown", {{"session_token", "0123456789abcdef0123456789abcdef"}}},
                                         Refused{"empty", {{"session_token", ""}}},
                                         Refused{"number", {{"session_token", 5}}}, Refused{"missing", {}}),
                         [](const testing::TestParamInfo<Refused>& info) { return info.param.name; });

TEST_F(Resume, OnlyAFreshConnectionMayResume) {
  // From a session member, even with its partner's token: refused, nothing changes.
  pair.viewer.send("reconnect_request", {{"session_token", pair.host.token}});
  EXPECT_EQ(pair.viewer.expect("error").at("message").as_string(), "Neispravan zahtev za nastavak.");
  pair.host.send("reconnect_request", {{"session_token", pair.host.token}});
  EXPECT_EQ(pair.host.expect("error").at("message").as_string(), "Neispravan zahtev za nastavak.");
  // From a client with a request pending.
  const Peer target = join(relay.port());
  const Peer asker = join(relay.port());
  asker.send("connect_request", {{"target_id", target.id}});
  target.expect("connect_request");
  asker.send("reconnect_request", {{"session_token", pair.viewer.token}});
  EXPECT_EQ(asker.expect("error").at("message").as_string(), "Neispravan zahtev za nastavak.");
  // The session and both tokens are as they were.
  pair.host.ws->send_binary(frame_bytes(10, 8));
  EXPECT_EQ(static_cast<unsigned char>(pair.viewer.ws->receive().data.at(9)), 8);
  pair.viewer.ws->drop();
  ASSERT_TRUE(relay.wait_for_log("lost its connection"));
  Peer back = fresh_with_token(pair.viewer.token);
  expect_resumed(back, pair.viewer.id, pair.viewer.token);
}

TEST(ResumeGrace, PartnerIsToldWhenTheGracePeriodRunsOut) {
  RelayProcess relay({"--plain", "--resume-grace", "0.3"});
  const Pair pair = start_session(relay.port());
  const std::string viewer_id = pair.viewer.id;
  pair.viewer.ws->drop();
  EXPECT_EQ(pair.host.expect("disconnect").at("reason").as_string(), "Veza sa partnerom je izgubljena.");
  const Peer late = join(relay.port());
  late.send("reconnect_request", {{"session_token", pair.viewer.token}});
  EXPECT_EQ(late.expect("disconnect").at("reason").as_string(), "Sesija je istekla.");
  // The host is free again.
  late.send("connect_request", {{"target_id", pair.host.id}});
  pair.host.expect("connect_request");
}

// Away sessions are bounded in number too: a loss beyond --max-away ends its session at once, and
// the sessions already waiting keep waiting.
TEST(ResumeGrace, ALossBeyondTheAwayLimitEndsItsSessionAtOnce) {
  RelayProcess relay({"--plain", "--max-away", "1"});
  const Pair waiting = start_session(relay.port());
  const Pair over = start_session(relay.port());
  waiting.viewer.ws->drop();
  ASSERT_TRUE(relay.wait_for_log("Client " + waiting.viewer.id + " lost its connection; its session waits"));
  over.viewer.ws->drop();
  EXPECT_EQ(over.host.expect("disconnect").at("reason").as_string(), "Veza sa partnerom je izgubljena.");
  EXPECT_TRUE(relay.wait_for_log("Client " + over.viewer.id + " lost its connection with 1 clients away already"));
  const Peer late = join(relay.port());
  late.send("reconnect_request", {{"session_token", over.viewer.token}});
  EXPECT_EQ(late.expect("disconnect").at("reason").as_string(), "Sesija je istekla.");
  const Peer back = join(relay.port());
  back.send("reconnect_request", {{"session_token", waiting.viewer.token}});
  EXPECT_EQ(back.expect("assign_id").at("id").as_string(), waiting.viewer.id);
  back.expect("reconnect_accepted");
  // Once it is back, a place is free for the next loss.
  over.host.send("disconnect");
  const Pair next = start_session(relay.port());
  next.viewer.ws->drop();
  ASSERT_TRUE(relay.wait_for_log("Client " + next.viewer.id + " lost its connection; its session waits"));
}

TEST(ResumeGrace, BothSidesAwayEndsTheSessionWithoutTrouble) {
  RelayProcess relay({"--plain", "--resume-grace", "0.2"});
  {
    const Pair pair = start_session(relay.port());
    pair.host.ws->drop();
    pair.viewer.ws->drop();
  }
  EXPECT_TRUE(relay.wait_for_log("Session ended"));
  const Pair again = start_session(relay.port());
  again.host.ws->send_binary(frame_bytes(10, 1));
  EXPECT_FALSE(again.viewer.ws->receive().text);
}

}  // namespace
}  // namespace zuva::test
