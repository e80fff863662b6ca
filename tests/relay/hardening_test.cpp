// Faults a real network and anonymous clients bring, against the real relay: short frames, a
// resume answer lost on the way, a frame lost with the viewer's connection, pasted white space and
// huge texts in target_id, the abuse limits, and what repeated or forged input does to the log.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/json.hpp>

#include "relay/peers.hpp"
#include "support/relay_process.hpp"

namespace zuva::test {
namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

// One message a host sends as binary, and whether the relay must pass it to the viewer unchanged
// or drop it with a warning in the log.
struct Binary {
  const char* name;
  std::string bytes;
  bool forwarded;
};

class HostBinary : public testing::TestWithParam<Binary> {
 protected:
  RelayProcess relay;
};

TEST_P(HostBinary, IsForwardedOnlyAsAWellFormedFrame) {
  const Pair pair = start_session(relay.port());
  pair.host.ws->send_binary(GetParam().bytes);
  // A well-formed frame follows the message under test. Messages keep their order, so if the
  // viewer reads this second frame first, the one before it was dropped, and no timeout is needed
  // to show it.
  pair.host.ws->send_binary(frame_bytes(3, 0xAB));
  const Received first = pair.viewer.ws->receive();
  EXPECT_FALSE(first.text);
  if (GetParam().forwarded) {
    EXPECT_EQ(first.data, GetParam().bytes);
    EXPECT_EQ(pair.viewer.ws->receive().data, frame_bytes(3, 0xAB));
  } else {
    EXPECT_EQ(first.data, frame_bytes(3, 0xAB));
    EXPECT_TRUE(relay.wait_for_log("[WARNING] Dropped a binary message of " + std::to_string(GetParam().bytes.size()) +
                                   " bytes from client " + pair.host.id));
  }
}

// The rows sit on both sides of the header size: frame_bytes(0, 0) is nine bytes and passes
// without a payload, its first eight bytes do not. Bytes that contain zeros are built with an
// explicit length, since a plain literal would end at the first zero.
INSTANTIATE_TEST_SUITE_P(Table, HostBinary,
                         testing::Values(Binary{"empty", "", false}, Binary{"tag_only", "\x01", false},
                                         Binary{"five_bytes", std::string("\x01\x00\x00\x02\x80", 5), false},
                                         Binary{"eight_bytes", frame_bytes(0, 0).substr(0, 8), false},
                                         Binary{"header_only", frame_bytes(0, 0), true},
                                         Binary{"frame", frame_bytes(100, 7), true},
                                         Binary{"tag_2_without_regions", region_bytes(1), false},
                                         Binary{"tag_3", std::string(20, '\x03'), false},
                                         Binary{"tag_0", std::string(20, '\x00'), false}),
                         [](const testing::TestParamInfo<Binary>& info) { return info.param.name; });

// Throttling goes by sender and cause: 300 bad messages from each of two clients leave one line
// apiece, and the next bad message after the window writes a line that also carries the count of
// those left out.
TEST(LogThrottling, AFloodOfOneCauseWritesOneLinePerWindowWithACount) {
  RelayProcess relay({"--plain", "--log-window", "0.5"});
  const Pair pair = start_session(relay.port());
  const Peer noisy = join(relay.port());
  for (int i = 0; i < 300; ++i) {
    pair.host.ws->send_binary("\x01");
    noisy.ws->send_text("not json");
  }
  // Both senders are drained before the log is read. The sync shows that the host's 300 binaries
  // were handled, and the 300 errors show that each invalid text was still answered: throttling
  // cuts the log, not the answers.
  pair.host.sync();
  for (int i = 0; i < 300; ++i) noisy.expect("error");
  const std::string drop_line = "Dropped a binary message of 1 bytes from client " + pair.host.id;
  const std::string invalid_line = "Client " + noisy.id + " sent an invalid control message";
  EXPECT_EQ(count_occurrences(relay.log(), drop_line), 1u);
  EXPECT_EQ(count_occurrences(relay.log(), invalid_line), 1u);
  // Another cause of the same sender has a line of its own.
  pair.host.send("input_event", {{"action", "mouse_move"}, {"x", 1}, {"y", 2}});
  ASSERT_TRUE(relay.wait_for_log("Dropped input_event from client " + pair.host.id));

  std::this_thread::sleep_for(std::chrono::milliseconds(550));  // the window itself is what is tested
  pair.host.ws->send_binary("\x01");
  // The third argument waits for a second occurrence, as the first line has been in the log since
  // the flood. Of the 300 dropped messages one was written, so the new line must report 299; the
  // message that triggers it is not counted.
  ASSERT_TRUE(relay.wait_for_log(drop_line, 5s, 2));
  EXPECT_NE(relay.log().find(drop_line + ": not a well-formed frame or region update (299 more like it since the "
                                         "last such line)"),
            std::string::npos)
      << relay.log();
}

// Sends 5,000 rounds of three kinds of bad message over one session and, at every 500th round,
// times a frame through the other session. That gives ten probes, marked 0 to 9.
TEST(LogThrottling, AFloodOfBadInputKeepsTheLogSmallAndAnotherSessionStreaming) {
  RelayProcess relay;
  const Pair flooding = start_session(relay.port());
  const Pair other = start_session(relay.port());
  const std::size_t log_before = relay.log().size();
  constexpr int FLOOD = 5000;
  for (int i = 0; i < FLOOD; ++i) {
    flooding.host.ws->send_binary("\x01\x02");
    flooding.host.ws->send_text("{\"type\": \"bogus\"}");
    flooding.viewer.send("monitor_list", {{"monitors", json::array()}});  // not the viewer's to send
    if (i % 500 == 0) {
      const auto start = Clock::now();
      other.host.ws->send_binary(frame_bytes(1000, static_cast<unsigned char>(i / 500)));
      // Byte 9 is the first payload byte after the nine-byte header. It holds the mark, so the
      // latency is measured on the frame just sent and not on an earlier one.
      EXPECT_EQ(static_cast<unsigned char>(other.viewer.ws->receive().data.at(9)), i / 500);
      const auto latency = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
      EXPECT_LT(latency, 2'000'000);
      RecordProperty("frame_latency_us_" + std::to_string(i / 500), std::to_string(latency));
    }
  }
  // The bogus text is the last thing the host sends in each round, so once 5,000 errors are read
  // the host's flood has been handled. The sync does the same for the viewer, and the log size is
  // taken after both.
  for (int i = 0; i < FLOOD; ++i) flooding.host.expect("error");
  flooding.viewer.sync();
  const std::size_t written = relay.log().size() - log_before;
  RecordProperty("log_bytes_for_15000_bad_messages", std::to_string(written));
  // 15,000 messages with a line each would need 15,000 bytes for the line ends alone, so a bound
  // of 2,000 holds only while repeats are folded together.
  EXPECT_LT(written, 2000u) << relay.log().substr(log_before);
}

TEST(LogEscaping, NetworkTextCannotForgeALogLine) {
  RelayProcess relay;
  const Peer peer = join(relay.port());
  const std::string forged = "2026-01-01 00:00:00,000 [ERROR] forged";
  peer.ws->send_text(R"({"type": "x\n)" + forged + R"(\u001b[31m\u2028", "payload": {}})");
  peer.expect("error");
  ASSERT_TRUE(relay.wait_for_log("sent an invalid control message"));
  const std::string log = relay.log();
  EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_NE(log.find("Unknown message type: x\\x0a" + forged + "\\x1b[31m\\u2028"), std::string::npos) << log;
  // A huge type name is cut, not written whole.
  peer.ws->send_text(R"({"type": ")" + std::string(100'000, 'y') + R"("})");
  peer.expect("error");
  EXPECT_LT(relay.log().size(), log.size() + 1000);
}

// Covers what the viewer's old token is still worth after a resume. The relay is declared before
// the pair because the pair needs its port, and the 30 s grace keeps the session alive while a
// test drops and resumes connections.
class LostAnswer : public testing::Test {
 protected:
  RelayProcess relay{{"--plain", "--resume-grace", "30"}};
  Pair pair = start_session(relay.port());

  // The viewer's connection drops; a new one resumes with the viewer's token and reads the
  // answer, which the test then treats as lost on the way.
  std::unique_ptr<Peer> resume_with(const std::string& token) {
    // The answer is left unread, so the same helper serves resumes that are accepted and those
    // that are refused.
    auto peer = std::make_unique<Peer>(join(relay.port()));
    peer->send("reconnect_request", {{"session_token", token}});
    return peer;
  }
  // Waits until the relay has noticed the drop. A resume sent earlier could meet a connection the
  // relay still takes for live, and in that state the old token is refused.
  void lose_viewer() {
    pair.viewer.ws->drop();
    ASSERT_TRUE(relay.wait_for_log("Client " + pair.viewer.id + " lost its connection"));
  }
  // Reads the two messages of a successful resume in their order and returns the new session
  // token. The connection goes on under the viewer's ID, which is why later log waits look for
  // pair.viewer.id again.
  static std::string accepted(Peer& peer) {
    peer.expect("assign_id");
    return std::string(peer.expect("reconnect_accepted").at("session_token").as_string());
  }
};

TEST_F(LostAnswer, TheOldTokenServesOnceMoreWhenTheResumingConnectionDiedSilent) {
  lose_viewer();
  auto cut = resume_with(pair.viewer.token);
  const std::string never_seen = accepted(*cut);
  cut->ws->drop();
  // The first loss, from lose_viewer, is already in the log. Waiting for a second occurrence makes
  // sure the relay has seen the resumed connection die before the old token is tried again.
  ASSERT_TRUE(relay.wait_for_log("Client " + pair.viewer.id + " lost its connection", 5s, 2));
  auto again = resume_with(pair.viewer.token);
  const std::string token = accepted(*again);
  EXPECT_NE(token, never_seen);
  pair.host.send("clipboard_update", {{"text", "still here"}});
  EXPECT_EQ(again->expect("clipboard_update").at("text").as_string(), "still here");
  // The token the lost answer carried is void now.
  const auto thief = resume_with(never_seen);
  EXPECT_EQ(thief->expect("disconnect").at("reason").as_string(), "Sesija je istekla.");
}

// A message from the resumed connection proves that the answer with the new token arrived. From
// then on the old token is no longer needed and must be refused, even after that connection drops.
TEST_F(LostAnswer, TheOldTokenIsVoidOnceTheResumingConnectionSpoke) {
  lose_viewer();
  auto resumed = resume_with(pair.viewer.token);
  accepted(*resumed);
  resumed->send("clipboard_update", {{"text", "I got it"}});
  // Once the host has the text, the relay has handled the viewer's message, so the drop that
  // follows cannot overtake it.
  EXPECT_EQ(pair.host.expect("clipboard_update").at("text").as_string(), "I got it");
  resumed->ws->drop();
  ASSERT_TRUE(relay.wait_for_log("Client " + pair.viewer.id + " lost its connection", 5s, 2));
  const auto late = resume_with(pair.viewer.token);
  EXPECT_EQ(late->expect("disconnect").at("reason").as_string(), "Sesija je istekla.");
}

// A second connection with the old token must not push out a live holder. The refused attempt must
// also leave the holder's new token usable, which the last resume checks.
TEST_F(LostAnswer, TheOldTokenIsVoidWhileTheResumingConnectionLives) {
  lose_viewer();
  auto resumed = resume_with(pair.viewer.token);
  const std::string token = accepted(*resumed);
  const auto other = resume_with(pair.viewer.token);
  EXPECT_EQ(other->expect("disconnect").at("reason").as_string(), "Sesija je istekla.");
  // The live holder keeps its slot and its token.
  pair.host.ws->send_binary(frame_bytes(10, 3));
  EXPECT_EQ(static_cast<unsigned char>(resumed->ws->receive().data.at(9)), 3);
  resumed->ws->drop();
  ASSERT_TRUE(relay.wait_for_log("Client " + pair.viewer.id + " lost its connection", 5s, 2));
  auto back = resume_with(token);
  accepted(*back);
}

// One case of a frame that was delivered just before the viewer's connection dropped. The first
// two flags and the features decide which frame, if any, follows the resume.
struct Stale {
  const char* name;
  bool viewer_spoke;    // the viewer sent something after reading the frame
  bool newer_waiting;   // the host sent a newer frame while the viewer was away
  const char* regions;  // features both announce (regions: no resend), or none
  int expected_mark;    // the frame mark that follows reconnect_accepted; 0 for none
};

class StalePicture : public testing::TestWithParam<Stale> {
 protected:
  RelayProcess relay{{"--plain", "--resume-grace", "30"}};
};

TEST_P(StalePicture, TheFrameLostWithTheConnectionIsSentAgainAfterTheResume) {
  const Stale& c = GetParam();
  const std::optional<std::string> features =
      c.regions == nullptr ? std::nullopt : std::optional<std::string>(c.regions);
  Pair pair = start_session_announcing(relay.port(), features, features);
  // The viewer reads frame 1, but the relay cannot tell that it did until the viewer sends
  // something. Until then the frame counts as possibly lost.
  pair.host.ws->send_binary(frame_bytes(1000, 1));
  EXPECT_EQ(static_cast<unsigned char>(pair.viewer.ws->receive().data.at(9)), 1);
  if (c.viewer_spoke) {
    pair.viewer.send("input_event", {{"action", "mouse_move"}, {"x", 1}, {"y", 1}});
    pair.host.expect("input_event");
  }
  pair.viewer.ws->drop();
  ASSERT_TRUE(relay.wait_for_log("Client " + pair.viewer.id + " lost its connection"));
  if (c.newer_waiting) pair.host.ws->send_binary(frame_bytes(1000, 2));
  // The relay must hold the newer frame before the viewer returns. Without the sync, the resume
  // could be answered first, and the newer frame would arrive as ordinary traffic.
  pair.host.sync();
  Peer back = join(relay.port(), {}, 0, features);
  back.send("reconnect_request", {{"session_token", pair.viewer.token}});
  back.expect("assign_id");
  back.expect("reconnect_accepted");
  if (c.expected_mark != 0) {
    const Received frame = back.ws->receive();
    ASSERT_FALSE(frame.text);
    EXPECT_EQ(frame.data, frame_bytes(1000, static_cast<unsigned char>(c.expected_mark)));
  }
  back.sync();  // nothing else came first
}

// With nothing confirmed and nothing newer, frame 1 comes again. A waiting frame 2 replaces it,
// whether or not frame 1 was confirmed. Partners that both announce regions get no resend, so
// their row expects 0.
INSTANTIATE_TEST_SUITE_P(Table, StalePicture,
                         testing::Values(Stale{"unconfirmed_frame_resent", false, false, nullptr, 1},
                                         Stale{"confirmed_frame_not_resent", true, false, nullptr, 0},
                                         Stale{"newer_frame_instead", false, true, nullptr, 2},
                                         Stale{"newer_after_confirmed", true, true, nullptr, 2},
                                         Stale{"regions_partners_not_resent", false, false, "regions", 0}),
                         [](const testing::TestParamInfo<Stale>& info) { return info.param.name; });

struct Target {
  const char* name;
  std::string typed;  // {a}, {b}, {c}: the first, second and third three digits of the host's ID
  bool reaches_host;
};

// Each case sends the host's real ID in a disguised form. The ID is known only after the host
// joins, so the table holds markers that the test fills in.
class TargetId : public testing::TestWithParam<Target> {
 protected:
  RelayProcess relay;
};

TEST_P(TargetId, PastedWhiteSpaceIsRemovedAndAnythingElseIsNeitherFoundNorEchoed) {
  const Peer host = join(relay.port());
  const Peer viewer = join(relay.port());
  std::string typed = GetParam().typed;
  // A marker and the digits that replace it are both three characters long. For a host 123456789,
  // "{a} {b}\n{c} " becomes "123 456\n789 ". Rows without markers pass through unchanged.
  for (const auto& [mark, from] : {std::pair{"{a}", 0}, std::pair{"{b}", 3}, std::pair{"{c}", 6}}) {
    if (const auto at = typed.find(mark); at != std::string::npos) typed.replace(at, 3, host.id.substr(from, 3));
  }
  const std::string request = control_text("connect_request", {{"target_id", typed}});
  viewer.ws->send_text(request);
  if (GetParam().reaches_host) {
    EXPECT_EQ(host.expect("connect_request").at("viewer_id").as_string(), viewer.id);
    return;
  }
  // The raw answer is read here, not just its payload, because its size matters: at most 200 bytes
  // even for a target_id of 6.8 million digits.
  const Received answer = viewer.ws->receive();
  EXPECT_EQ(json::parse(answer.data).at("payload").at("message").as_string(), "Neispravan ID.");
  EXPECT_LE(answer.data.size(), 200u);
  host.sync();  // the host heard nothing
}

// The megabytes row stays below the 10,485,760-byte message limit, so it reaches the ID check and
// is not closed as too big. The 100,000 quotes take two bytes each once escaped in JSON. A tenth
// digit must be refused, not cut off.
INSTANTIATE_TEST_SUITE_P(
    Table, TargetId,
    testing::Values(Target{"no_break_spaces", "{a}\u00a0{b}\u00a0{c}", true},
                    Target{"thin_spaces", "{a}\u2009{b}\u2009{c}", true},
                    Target{"zero_width_and_bom", "\ufeff{a}\u200b{b}\u200b{c}", true},
                    Target{"tabs_and_newline", "\t{a} {b}\n{c} ", true}, Target{"letters", "{a}{b}{c}x", false},
                    Target{"ten_digits", "{a}{b}{c}1", false}, Target{"megabytes", std::string(6'800'000, '7'), false},
                    Target{"quotes_and_escapes", std::string(100'000, '"'), false}),
    [](const testing::TestParamInfo<Target>& info) { return info.param.name; });

TEST(AbuseLimits, AHostTakesNoMoreThanItsPendingRequests) {
  RelayProcess relay({"--plain", "--max-pending", "2", "--refusal-delay", "0"});
  const Peer host = join(relay.port());
  std::vector<Peer> askers;
  for (int i = 0; i < 3; ++i) askers.push_back(join(relay.port()));
  for (int i = 0; i < 2; ++i) {
    askers[i].send("connect_request", {{"target_id", host.id}});
    // Waiting for the host to receive each request makes sure its place is taken before the next
    // asker sends.
    host.expect("connect_request");
  }
  askers[2].send("connect_request", {{"target_id", host.id}});
  EXPECT_EQ(askers[2].expect("session_rejected").at("message").as_string(), "Klijent " + host.id + " je zauzet.");
  // An asker that leaves frees its place.
  askers[0].send("disconnect");
  // Askers use separate connections, so the relay could take the third one's request before the
  // first one's disconnect. The sync rules that out.
  askers[0].sync();
  askers[2].send("connect_request", {{"target_id", host.id}});
  EXPECT_EQ(host.expect("connect_request").at("viewer_id").as_string(), askers[2].id);
}

// Each prober is a new connection that closes after one request, so a count kept per connection
// would never pass 1. The fourth request is refused because the three before it came from the same
// address; requests for unknown IDs count too.
TEST(AbuseLimits, RequestsPerSourceAddressCountAcrossConnections) {
  RelayProcess relay({"--plain", "--address-requests", "3", "--refusal-delay", "0"});
  for (int i = 0; i < 3; ++i) {
    const Peer prober = join(relay.port());
    prober.send("connect_request", {{"target_id", "100000000"}});
    EXPECT_EQ(prober.expect("session_rejected").at("message").as_string(), "Klijent 100000000 nije dostupan.");
  }
  const Peer fresh = join(relay.port());
  fresh.send("connect_request", {{"target_id", "100000000"}});
  EXPECT_EQ(fresh.expect("session_rejected").at("message").as_string(), "Previše zahteva, pokušajte kasnije.");
}

// An unknown ID and the IDs of a busy host and a busy viewer must take equally long to refuse, so
// that the waiting time does not tell which IDs exist.
TEST(AbuseLimits, UnknownAndBusyIdsAreRefusedAfterTheSameDelay) {
  RelayProcess relay({"--plain", "--refusal-delay", "0.3"});
  const Pair busy = start_session(relay.port());
  std::vector<std::chrono::milliseconds> waited;
  for (const std::string& target : {std::string("100000000"), busy.host.id, busy.viewer.id}) {
    const Peer asker = join(relay.port());
    const auto start = Clock::now();
    asker.send("connect_request", {{"target_id", target}});
    asker.expect("session_rejected");
    waited.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
  }
  for (const auto wait : waited) {
    // The clock starts before the request is sent, so the wait includes the full 0.3 s delay. The
    // cast rounds down: 299.9 ms would count as 299 and fail.
    EXPECT_GE(wait.count(), 300);
    EXPECT_LT(wait.count(), 2000);
  }
}

TEST(AbuseLimits, AnAskerThatLeavesDuringTheRefusalDelayIsNoTrouble) {
  RelayProcess relay({"--plain", "--refusal-delay", "0.2"});
  {
    const Peer asker = join(relay.port());
    asker.send("connect_request", {{"target_id", "100000000"}});
    asker.sync();
  }
  ASSERT_TRUE(relay.wait_for_log("disconnected"));
  const Peer other = join(relay.port());
  other.send("connect_request", {{"target_id", "100000000"}});
  // This refusal is due later than the one for the asker that left, so by the time it arrives the
  // earlier delay has run out with nobody to answer, and the relay still works.
  EXPECT_EQ(other.expect("session_rejected").at("message").as_string(), "Klijent 100000000 nije dostupan.");
}

json::object monitor_list(std::size_t count) {
  json::array monitors;
  for (std::size_t i = 0; i < count; ++i) {
    monitors.push_back(json::object{{"index", i + 1}, {"left", 0}, {"top", 0}, {"width", 800}, {"height", 600}});
  }
  return {{"monitors", monitors}};
}

// A monitor count, the relay options it is sent under, and whether a list of that length must
// reach the viewer.
struct Monitors {
  const char* name;
  std::vector<std::string> args;
  std::size_t count;
  bool forwarded;
};

class MonitorLimit : public testing::TestWithParam<Monitors> {};

TEST_P(MonitorLimit, AListOverTheLimitIsDropped) {
  RelayProcess relay(GetParam().args);
  const Pair pair = start_session(relay.port());
  pair.host.send("monitor_list", monitor_list(GetParam().count));
  // Sent after the list to show that a dropped list costs neither the host its connection nor the
  // pair its session.
  pair.host.send("clipboard_update", {{"text", "after"}});
  if (GetParam().forwarded) {
    EXPECT_EQ(pair.viewer.expect("monitor_list").at("monitors").as_array().size(), GetParam().count);
  } else {
    ASSERT_TRUE(relay.wait_for_log("[WARNING] Dropped a malformed monitor_list from client " + pair.host.id));
  }
  pair.viewer.expect("clipboard_update");
}

// The limit is inclusive: 64 records pass by default and 65 do not; with --max-monitors 2, two
// pass and three do not.
INSTANTIATE_TEST_SUITE_P(Table, MonitorLimit,
                         testing::Values(Monitors{"default_64", {"--plain"}, 64, true},
                                         Monitors{"default_65", {"--plain"}, 65, false},
                                         Monitors{"flag_2", {"--plain", "--max-monitors", "2"}, 2, true},
                                         Monitors{"flag_3", {"--plain", "--max-monitors", "2"}, 3, false},
                                         Monitors{"huge", {"--plain"}, 100'000, false}),
                         [](const testing::TestParamInfo<Monitors>& info) { return info.param.name; });

}  // namespace
}  // namespace zuva::test
