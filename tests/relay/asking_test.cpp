// The asking flow of the real relay: every row of its table of answers, and the stack of
// requests pending at one host.
#include <gtest/gtest.h>

#include <thread>

#include <boost/json.hpp>

#include "relay/peers.hpp"
#include "support/relay_process.hpp"

namespace zuva::test {
namespace {

namespace json = boost::json;

// GoogleTest builds a new fixture for each test, so each one runs against its own relay process
// and no request count, pending request or session carries over from another test.
class Asking : public testing::Test {
 protected:
  RelayProcess relay;
  unsigned short port() const { return relay.port(); }

  // The viewer's next message is session_rejected with exactly this text.
  static void expect_rejected(const Peer& peer, const std::string& text) {
    EXPECT_EQ(peer.expect("session_rejected").at("message").as_string(), text);
  }
};

// The message is kept as raw text, not as a payload object, so that a row can send shapes the
// send() helper is not used for here, such as a message without a payload or with an array in its
// place.
struct BadTarget {
  const char* name;
  const char* message_text;  // the whole control message the viewer sends
  const char* answer;        // {self} and {id} stand for the viewer's ID and the typed ID
};

class AskingRejects : public Asking, public testing::WithParamInterface<BadTarget> {};

TEST_P(AskingRejects, WithTheTableText) {
  const Peer viewer = join(port());
  std::string text = GetParam().message_text;
  // The viewer's ID is known only after it has joined, so the row holds a placeholder that is
  // filled in here. The ID goes in groups of three: 123456789 is sent as "123 456 789", so the row
  // passes only if the relay compares IDs after dropping the spaces. Rows without the placeholder
  // are sent as they stand.
  if (const auto at = text.find("{self}"); at != std::string::npos) {
    text.replace(at, 6, viewer.id.substr(0, 3) + " " + viewer.id.substr(3, 3) + " " + viewer.id.substr(6));
  }
  viewer.ws->send_text(text);
  expect_rejected(viewer, GetParam().answer);
}

// The first five rows reach the same answer by different routes: no target, no payload, a number
// for a string, only whitespace, and an array for the payload. In the blank row the raw literal
// leaves \t as a JSON escape, which the relay's parser turns into a tab. The name of a row becomes
// part of the test's name, so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, AskingRejects,
    testing::Values(
        BadTarget{"missing", R"({"type": "connect_request", "payload": {}})", "Neispravan ID."},
        BadTarget{"no_payload", R"({"type": "connect_request"})", "Neispravan ID."},
        BadTarget{"number", R"({"type": "connect_request", "payload": {"target_id": 123456789}})", "Neispravan ID."},
        BadTarget{"blank", R"({"type": "connect_request", "payload": {"target_id": " \t "}})", "Neispravan ID."},
        BadTarget{"payload_array", R"({"type": "connect_request", "payload": ["123456789"]})", "Neispravan ID."},
        BadTarget{"self", R"({"type": "connect_request", "payload": {"target_id": "{self}"}})",
                  "Ne možete se povezati sami sa sobom."},
        BadTarget{"unknown", R"({"type": "connect_request", "payload": {"target_id": "000 000 000"}})",
                  "Klijent 000000000 nije dostupan."}),
    [](const testing::TestParamInfo<BadTarget>& info) { return info.param.name; });

TEST_F(Asking, HostReceivesTheRequestWithTheViewersIdEvenWhenTypedWithSpaces) {
  const Peer host = join(port());
  const Peer viewer = join(port());
  // For the ID 123456789 this sends " 123 456789" followed by a tab, which puts whitespace before,
  // inside and after the digits.
  viewer.send("connect_request", {{"target_id", " " + host.id.substr(0, 3) + " " + host.id.substr(3) + "\t"},
                                  {"viewer_id", "111111111"}});  // a viewer_id from the client is never trusted
  const auto request = host.expect("connect_request");
  EXPECT_EQ(request.at("viewer_id").as_string(), viewer.id);
  // A size of one shows that the host is given the viewer's ID and nothing else from the payload
  // the viewer wrote.
  EXPECT_EQ(request.size(), 1u);
}

TEST_F(Asking, SixthRequestWithinTheWindowIsRefused) {
  const Peer viewer = join(port());
  // The target does not exist, so these five requests fail, yet they still use up the allowance.
  // The sixth is identical and differs only in its answer, which shows that the limit is checked
  // before the target is looked up.
  for (int i = 0; i < 5; ++i) {
    viewer.send("connect_request", {{"target_id", "000000000"}});
    expect_rejected(viewer, "Klijent 000000000 nije dostupan.");
  }
  viewer.send("connect_request", {{"target_id", "000000000"}});
  expect_rejected(viewer, "Previše zahteva, pokušajte kasnije.");
}

TEST(AskingWindow, RequestsAreAllowedAgainOnceTheWindowHasPassed) {
  // This test starts its own relay because it needs a window short enough to wait out. The five
  // requests and the sixth must all fit within 0.4 s, or the sixth would not be refused.
  RelayProcess relay({"--plain", "--request-window", "0.4", "--refusal-delay", "0"});
  const Peer viewer = join(relay.port());
  for (int i = 0; i < 5; ++i) {
    viewer.send("connect_request", {{"target_id", "000000000"}});
    viewer.expect("session_rejected");
  }
  viewer.send("connect_request", {{"target_id", "000000000"}});
  EXPECT_EQ(viewer.expect("session_rejected").at("message").as_string(), "Previše zahteva, pokušajte kasnije.");
  // The wait begins after the sixth answer has arrived, so after 450 ms every earlier request is
  // older than the 400 ms window.
  std::this_thread::sleep_for(std::chrono::milliseconds(450));  // the window itself is what is tested
  viewer.send("connect_request", {{"target_id", "000000000"}});
  EXPECT_EQ(viewer.expect("session_rejected").at("message").as_string(), "Klijent 000000000 nije dostupan.");
}

TEST_F(Asking, TargetInASessionIsBusy) {
  const Pair pair = start_session(port());
  // Both roles are tried, since a session makes the viewer as busy as the host. Each target gets a
  // fresh asker.
  for (const Peer* target : {&pair.host, &pair.viewer}) {
    const Peer asker = join(port());
    asker.send("connect_request", {{"target_id", target->id}});
    expect_rejected(asker, "Klijent " + target->id + " je zauzet.");
  }
}

TEST_F(Asking, TargetThatIsAskingSomeoneIsBusy) {
  const Peer host = join(port());
  const Peer middle = join(port());
  const Peer asker = join(port());
  middle.send("connect_request", {{"target_id", host.id}});
  // The two askers use separate connections, which have no order between them. Waiting until the
  // host hears the first request makes sure that middle is already asking when the next request
  // arrives.
  host.expect("connect_request");
  asker.send("connect_request", {{"target_id", middle.id}});
  expect_rejected(asker, "Klijent " + middle.id + " je zauzet.");
}

TEST_F(Asking, ViewerInASessionGetsAnErrorAndKeepsItsSession) {
  const Pair pair = start_session(port());
  const Peer other = join(port());
  pair.viewer.send("connect_request", {{"target_id", other.id}});
  EXPECT_EQ(pair.viewer.expect("error").at("message").as_string(), "Već imate aktivnu sesiju ili zahtev.");
  // A message from the host that still reaches the viewer shows that the refused request did not
  // end or redirect the session.
  pair.host.send("clipboard_update", {{"text", "still here"}});
  EXPECT_EQ(pair.viewer.expect("clipboard_update").at("text").as_string(), "still here");
}

TEST_F(Asking, ViewerWithARequestPendingGetsAnErrorAndTheRequestStands) {
  const Peer host = join(port());
  const Peer other = join(port());
  const Peer viewer = join(port());
  viewer.send("connect_request", {{"target_id", host.id}});
  host.expect("connect_request");
  // The second target is connected and free, so the error can come only from the request already
  // pending.
  viewer.send("connect_request", {{"target_id", other.id}});
  EXPECT_EQ(viewer.expect("error").at("message").as_string(), "Već imate aktivnu sesiju ili zahtev.");
  // The accept must pair the viewer with the first host, which shows that the failed second
  // request did not replace the pending one.
  host.send("connect_response", {{"accepted", true}});
  EXPECT_EQ(host.expect("session_started").at("partner_id").as_string(), viewer.id);
  EXPECT_EQ(viewer.expect("session_started").at("partner_id").as_string(), host.id);
}

TEST_F(Asking, AcceptedRequestStartsASessionWithOneTokenPerSide) {
  const Peer host = join(port());
  const Peer viewer = join(port());
  viewer.send("connect_request", {{"target_id", host.id}});
  host.expect("connect_request");
  host.send("connect_response", {{"accepted", true}});
  // session_started goes to the host first: the host's message is queued before the viewer's.
  const auto host_message = host.ws->receive_control();
  const auto viewer_message = viewer.ws->receive_control();
  for (const auto* m : {&host_message, &viewer_message}) {
    EXPECT_EQ(m->at("type").as_string(), "session_started");
    const auto& payload = m->at("payload").as_object();
    // An assertion rather than an expectation, because the next line dereferences begin(), which
    // is not valid on an empty object.
    ASSERT_EQ(payload.size(), 2u);
    EXPECT_EQ(payload.begin()->key(), "session_token");  // member order of the wire form
    const std::string token(payload.at("session_token").as_string());
    // The token must be 32 lower-case hexadecimal digits, which is 128 bits when decoded.
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  }
  EXPECT_EQ(host_message.at("payload").at("partner_id").as_string(), viewer.id);
  EXPECT_EQ(viewer_message.at("payload").at("partner_id").as_string(), host.id);
  // Each side holds its own token, so one side's token does not also identify the other.
  EXPECT_NE(host_message.at("payload").at("session_token"), viewer_message.at("payload").at("session_token"));
}

struct Refusal {
  const char* name;
  json::object payload;
};

class AskingRefusal : public Asking, public testing::WithParamInterface<Refusal> {};

// Only the boolean true accepts. The string "true", the number 1 and an absent member all count as
// a refusal, as false does.
TEST_P(AskingRefusal, ViewerHearsTheUserRefused) {
  const Peer host = join(port());
  const Peer viewer = join(port());
  viewer.send("connect_request", {{"target_id", host.id}});
  host.expect("connect_request");
  host.send("connect_response", GetParam().payload);
  expect_rejected(viewer, "Korisnik je odbio zahtev.");
  // Both are free again: the viewer can ask anew.
  viewer.send("connect_request", {{"target_id", host.id}});
  // The host hearing the new request proves that neither side was left busy by the refused one.
  host.expect("connect_request");
}

INSTANTIATE_TEST_SUITE_P(Table, AskingRefusal,
                         testing::Values(Refusal{"false", {{"accepted", false}}},
                                         Refusal{"string", {{"accepted", "true"}}},
                                         Refusal{"number", {{"accepted", 1}}}, Refusal{"missing", {}}),
                         [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(Asking, TheLaterOfTwoRequestsIsAnsweredFirstAndTheOtherIsBusyOnceASessionStarts) {
  const Peer host = join(port());
  const Peer first = join(port());
  const Peer second = join(port());
  first.send("connect_request", {{"target_id", host.id}});
  EXPECT_EQ(host.expect("connect_request").at("viewer_id").as_string(), first.id);
  second.send("connect_request", {{"target_id", host.id}});
  EXPECT_EQ(host.expect("connect_request").at("viewer_id").as_string(), second.id);
  // An answer names no asker, so the relay applies it to the newest request. With first and then
  // second pending, this accept belongs to second.
  host.send("connect_response", {{"accepted", true}});
  EXPECT_EQ(host.expect("session_started").at("partner_id").as_string(), second.id);
  second.expect("session_started");
  expect_rejected(first, "Klijent " + host.id + " je zauzet.");
  // The host's dialog for the first asker is answered later: it lands on a void entry.
  host.send("connect_response", {{"accepted", true}});
  // This request is a probe with a known answer: had the late accept sent the first asker
  // anything, that message would be read in place of the expected rejection.
  first.send("connect_request", {{"target_id", "000000000"}});
  expect_rejected(first, "Klijent 000000000 nije dostupan.");  // nothing else reached the first asker
}

TEST_F(Asking, AnswerToALeftAskerIsIgnoredAndTheNextAnswerReachesTheFirst) {
  const Peer host = join(port());
  const Peer first = join(port());
  first.send("connect_request", {{"target_id", host.id}});
  host.expect("connect_request");
  {
    const Peer second = join(port());
    second.send("connect_request", {{"target_id", host.id}});
    host.expect("connect_request");
    second.ws->drop();
  }
  // The drop and the host's answer come over different connections. Waiting for the log line keeps
  // the accept from arriving while the second asker still counts as present.
  ASSERT_TRUE(relay.wait_for_log("disconnected"));
  host.send("connect_response", {{"accepted", true}});  // the top dialog: the second asker, gone
  host.send("connect_response", {{"accepted", true}});  // the first asker's dialog
  EXPECT_EQ(host.expect("session_started").at("partner_id").as_string(), first.id);
  EXPECT_EQ(first.expect("session_started").at("partner_id").as_string(), host.id);
}

TEST_F(Asking, AskerThatSendsDisconnectWithdrawsItsRequest) {
  const Peer host = join(port());
  const Peer asker = join(port());
  asker.send("connect_request", {{"target_id", host.id}});
  host.expect("connect_request");
  asker.send("disconnect");
  // The sync separates the withdrawal from the host's answer, which travels on another connection
  // and could otherwise overtake it.
  asker.sync();
  host.send("connect_response", {{"accepted", true}});
  // Ignored: the asker is free and asks someone else, and the host is not in a session.
  const Peer other = join(port());
  // If the accept had started a session, this request would draw an error and the other peer would
  // hear nothing.
  asker.send("connect_request", {{"target_id", other.id}});
  EXPECT_EQ(other.expect("connect_request").at("viewer_id").as_string(), asker.id);
  const Peer third = join(port());
  // The same check from the host's side: a host in a session would be reported busy and would not
  // hear the third peer.
  third.send("connect_request", {{"target_id", host.id}});
  host.expect("connect_request");
}

TEST_F(Asking, AnswerWithNoRequestPendingIsIgnored) {
  const Peer host = join(port());
  // An accept sent before any request exists must not be saved up for the next one. The viewer's
  // request still has to reach the host and wait for the second accept.
  host.send("connect_response", {{"accepted", true}});
  const Peer viewer = join(port());
  viewer.send("connect_request", {{"target_id", host.id}});
  EXPECT_EQ(host.expect("connect_request").at("viewer_id").as_string(), viewer.id);
  host.send("connect_response", {{"accepted", true}});
  EXPECT_EQ(host.expect("session_started").at("partner_id").as_string(), viewer.id);
}

TEST_F(Asking, LostHostAnswersEveryWaitingAsker) {
  auto host = std::make_unique<Peer>(join(port()));
  const std::string host_id = host->id;
  const Peer first = join(port());
  const Peer second = join(port());
  for (const Peer* asker : {&first, &second}) {
    asker->send("connect_request", {{"target_id", host_id}});
    // Waiting for the host to hear each request makes sure that both are pending before its
    // connection is dropped.
    host->expect("connect_request");
  }
  host->ws->drop();
  // The text has "više", unlike the answer for an unknown ID, because this host was reachable when
  // it was asked.
  for (const Peer* asker : {&first, &second}) expect_rejected(*asker, "Klijent " + host_id + " više nije dostupan.");
}

TEST_F(Asking, AskingMakesTheAskerBusyForThoseWaitingOnIt) {
  const Peer host = join(port());
  const Peer middle = join(port());
  const Peer waiting = join(port());
  waiting.send("connect_request", {{"target_id", middle.id}});
  middle.expect("connect_request");
  // Middle has a request waiting on it when it asks the host, the reverse order of the test where
  // the target was already asking. Its own request goes through and the one waiting on it is
  // rejected.
  middle.send("connect_request", {{"target_id", host.id}});
  host.expect("connect_request");
  expect_rejected(waiting, "Klijent " + middle.id + " je zauzet.");
  // This accept is sent before the host's. If it still counted for the waiting peer, middle would
  // be paired with that peer instead of the host.
  middle.send("connect_response", {{"accepted", true}});  // its open dialog: a void entry now
  host.send("connect_response", {{"accepted", true}});
  EXPECT_EQ(middle.expect("session_started").at("partner_id").as_string(), host.id);
  EXPECT_EQ(host.expect("session_started").at("partner_id").as_string(), middle.id);
  waiting.send("connect_request", {{"target_id", "000000000"}});
  expect_rejected(waiting, "Klijent 000000000 nije dostupan.");  // it never got session_started
}

}  // namespace
}  // namespace zuva::test
