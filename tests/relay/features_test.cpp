// Feature negotiation on the real relay: the X-Zuva-Features headers, partner_features in the
// session answers (and never for a base client), extension traffic only between partners that
// both announced it, and the presence notices.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <boost/json.hpp>

#include "relay/peers.hpp"
#include "support/relay_process.hpp"

namespace zuva::test {
namespace {

namespace json = boost::json;
using Features = std::optional<std::string>;
const Features BASE = std::nullopt;
const Features ALL = "input2, regions, presence";  // every token but e2e
const Features E2E = "e2e";
const Features WITH_E2E = "input2, regions, presence, e2e";

// The payload must hold exactly the base members in their order, plus partner_features with
// these tokens when expected is set.
void expect_payload(const json::object& payload, const std::vector<std::string>& base_keys,
                    const std::optional<std::vector<std::string>>& expected) {
  // The key lists are compared whole and in order, so an extra member or a changed order fails.
  std::vector<std::string> keys = base_keys;
  if (expected) keys.emplace_back("partner_features");
  EXPECT_EQ(keys_of(payload), keys) << json::serialize(payload);
  // Without an expected list the member must be absent, which the key list has already shown. An
  // expected list without tokens is different: it must be there as an empty array.
  if (!expected) return;
  json::array tokens;
  for (const auto& token : *expected) tokens.emplace_back(token);
  EXPECT_EQ(payload.at("partner_features"), json::value(tokens)) << json::serialize(payload);
}

// The relay's own header does not depend on the client's: no header, a known token, an unknown one
// and an empty list all get the same full answer.
TEST(FeatureHeaders, TheRelayAnnouncesItsOwnToEveryClient) {
  RelayProcess relay;
  for (const Features& sent : {BASE, Features("input2"), Features("bogus, presence"), Features("")}) {
    const Peer peer = join(relay.port(), {}, 0, sent);
    EXPECT_EQ(peer.ws->relay_features(), Features("input2, regions, presence, e2e")) << sent.value_or("(none)");
  }
}

// A side that announced nothing hears nothing (nullopt). A side that announced hears a list, which
// is empty when its partner has no known token.
struct Announced {
  const char* name;
  Features host;
  Features viewer;
  std::optional<std::vector<std::string>> host_hears;    // partner_features the host gets
  std::optional<std::vector<std::string>> viewer_hears;  // partner_features the viewer gets
};

class PartnerFeatures : public testing::TestWithParam<Announced> {
 protected:
  // The 30 seconds of grace keep the session of a dropped client, so that it can be resumed with
  // its token.
  RelayProcess relay{{"--plain", "--resume-grace", "30"}};
};

// Starts a session, then drops and resumes the viewer and after it the host. The resume answers
// must name the same partner features as the first ones did.
TEST_P(PartnerFeatures, AreInTheSessionAnswersOfAnnouncingClientsOnly) {
  const Announced& c = GetParam();
  Pair pair = start_session_announcing(relay.port(), c.host, c.viewer);
  expect_payload(pair.host.started, {"session_token", "partner_id"}, c.host_hears);
  expect_payload(pair.viewer.started, {"session_token", "partner_id"}, c.viewer_hears);

  // Each side resumes with the same announcement and hears the same again.
  for (Peer* side : {&pair.viewer, &pair.host}) {
    const Features& own = side == &pair.host ? c.host : c.viewer;
    side->ws->drop();
    // Without this wait the resume could overtake the relay's notice of the drop. It would then
    // replace a connection that still counts as open, and no partner_away would be sent.
    ASSERT_TRUE(relay.wait_for_log("Client " + side->id + " lost its connection"));
    Peer back = join(relay.port(), {}, 0, own);
    back.send("reconnect_request", {{"session_token", side->token}});
    back.expect("assign_id");
    const json::object accepted = back.expect("reconnect_accepted");
    expect_payload(accepted, {"session_token"}, side == &pair.host ? c.host_hears : c.viewer_hears);
    back.token = std::string(accepted.at("session_token").as_string());
    back.id = side->id;
    *side = std::move(back);
    // In the second round this is the resumed viewer, since the new connection was moved into the
    // pair.
    const Peer& other = side == &pair.host ? pair.viewer : pair.host;
    const Features& other_features = side == &pair.host ? c.viewer : c.host;
    // The notices go by this side's own announcement, whatever the returning client announced.
    if (other_features && other_features->find("presence") != std::string::npos) {
      other.expect("partner_away");
      other.expect("partner_back");
    }
    other.sync();
  }
}

// In relay_order_unknown_ignored the viewer is not told of wings, and the host hears regions
// before presence although the viewer sent them the other way round. In case_sensitive_and_empty,
// Regions is no token, and the viewer's empty list gives the host an empty array.
INSTANTIATE_TEST_SUITE_P(
    Table, PartnerFeatures,
    testing::Values(
        Announced{"both_base", BASE, BASE, std::nullopt, std::nullopt},
        Announced{"host_all_viewer_base", ALL, BASE, std::vector<std::string>{}, std::nullopt},
        Announced{"viewer_all_host_base", BASE, ALL, std::nullopt, std::vector<std::string>{}},
        Announced{"both_all", ALL, ALL, std::vector<std::string>{"input2", "regions", "presence"},
                  std::vector<std::string>{"input2", "regions", "presence"}},
        Announced{"relay_order_unknown_ignored", Features("regions,wings"), Features("presence ,regions"),
                  std::vector<std::string>{"regions", "presence"}, std::vector<std::string>{"regions"}},
        Announced{"case_sensitive_and_empty", Features(" input2 ,Regions"), Features(""), std::vector<std::string>{},
                  std::vector<std::string>{"input2"}}),
    [](const testing::TestParamInfo<Announced>& info) { return info.param.name; });

// The viewer comes back with presence alone instead of three tokens. It is told what the host
// announced, and the host is told the viewer's new list, which replaces the old one for gating as
// well.
TEST(PartnerFeatures, AResumeAnnouncesTheNewConnectionsFeaturesToBoth) {
  RelayProcess relay({"--plain", "--resume-grace", "30"});
  Pair pair = start_session_announcing(relay.port(), ALL, ALL);
  pair.viewer.ws->drop();
  EXPECT_EQ(pair.host.expect("partner_away").at("grace_seconds").as_int64(), 30);
  Peer back = join(relay.port(), {}, 0, Features("presence"));
  back.send("reconnect_request", {{"session_token", pair.viewer.token}});
  back.expect("assign_id");
  expect_payload(back.expect("reconnect_accepted"), {"session_token"},
                 std::vector<std::string>{"input2", "regions", "presence"});
  expect_payload(pair.host.expect("partner_back"), {}, std::vector<std::string>{"presence"});
  // regions is gone with the old connection: a region update no longer passes.
  pair.host.ws->send_binary(region_bytes(1));
  // The frame follows the region update from the same sender, so it proves the drop: had the
  // update passed, the viewer would read tag 2 first, not tag 1.
  pair.host.ws->send_binary(frame_bytes(10, 9));
  EXPECT_EQ(static_cast<unsigned char>(back.ws->receive().data.at(0)), 1);
}

// A half-dead link: the relay has not yet seen the old connection go when the resume comes, so
// there was no partner_away; the partner still hears of the new connection's features.
TEST(PartnerFeatures, AResumeOverAStillOpenConnectionAnnouncesItsFeaturesToo) {
  RelayProcess relay({"--plain", "--resume-grace", "30"});
  Pair pair = start_session_announcing(relay.port(), ALL, ALL);
  Peer back = join(relay.port(), {}, 0, Features("presence"));
  back.send("reconnect_request", {{"session_token", pair.viewer.token}});
  back.expect("assign_id");
  back.expect("reconnect_accepted");
  expect_payload(pair.host.expect("partner_back"), {}, std::vector<std::string>{"presence"});
}

struct Gated {
  const char* name;
  Features host;
  Features viewer;
  bool from_host;
  bool binary;
  std::string data;
  bool forwarded;
  const char* warning;  // the start of the WARNING line when dropped; {id} is the sender's ID
};

class Gating : public testing::TestWithParam<Gated> {
 protected:
  RelayProcess relay;
};

TEST_P(Gating, ExtensionTrafficPassesOnlyBetweenPartnersThatBothAnnouncedIt) {
  const Gated& c = GetParam();
  const Pair pair = start_session_announcing(relay.port(), c.host, c.viewer);
  const Peer& from = c.from_host ? pair.host : pair.viewer;
  const Peer& to = c.from_host ? pair.viewer : pair.host;
  if (c.binary) {
    from.ws->send_binary(c.data);
  } else {
    from.ws->send_text(c.data);
  }
  // This goes out behind the message under test and passes in every row. If the relay dropped the
  // first one, the receiver reads this marker in its place, so a drop is seen without waiting for
  // a timeout.
  from.send("clipboard_update", {{"text", "marker"}});
  const Received first = to.ws->receive();
  if (c.forwarded) {
    EXPECT_EQ(first.text, !c.binary);
    EXPECT_EQ(first.data, c.data);  // byte for byte
    EXPECT_EQ(to.expect("clipboard_update").at("text").as_string(), "marker");
    return;
  }
  EXPECT_TRUE(first.text);
  EXPECT_EQ(json::parse(first.data).at("payload").at("text").as_string(), "marker") << first.data;
  std::string warning = c.warning;
  // A row that expects a drop needs {id} in its warning: replace throws out_of_range when find has
  // not found it.
  warning.replace(warning.find("{id}"), 4, from.id);
  EXPECT_TRUE(relay.wait_for_log("[WARNING] " + warning)) << relay.log();
}

// The spaces in the JSON serve the byte for byte check: a relay that parsed the message and wrote
// it anew could lose them.
const std::string MOUSE_DOWN = R"({"type": "input_event", "payload": {"action": "mouse_down", "x": 3, "y": 4, "button": "middle"}})";
const std::string MOUSE_UP = R"({"type": "input_event", "payload": {"action": "mouse_up", "x": 3, "y": 4, "button": "left"}})";
const std::string FRAME_ACK = R"({"type": "frame_ack", "payload": {"seq": 7}})";

// A dropped row lacks a feature on one side, goes in the wrong direction, has a bad form or is a
// notice reserved for the relay. frame_ack goes from viewer to host, sealed frames and updates
// from host to viewer, sealed control messages both ways. A sealed region update needs regions as
// well as e2e on both sides. Sealed messages are 26 bytes longer than their content, so 100 gives
// 126 and 10 gives 36, and 25 bytes are too short even for an empty one.
INSTANTIATE_TEST_SUITE_P(
    Table, Gating,
    testing::Values(
        Gated{"mouse_down_input2_both", Features("input2"), Features("input2"), false, false, MOUSE_DOWN, true, ""},
        Gated{"mouse_up_input2_both", ALL, ALL, false, false, MOUSE_UP, true, ""},
        Gated{"mouse_down_viewer_only", BASE, Features("input2"), false, false, MOUSE_DOWN, false,
              "Dropped input_event from client {id}: an extension"},
        Gated{"mouse_up_host_only", ALL, Features("regions"), false, false, MOUSE_UP, false,
              "Dropped input_event from client {id}: an extension"},
        Gated{"mouse_down_without_button", ALL, ALL, false, false,
              R"({"type": "input_event", "payload": {"action": "mouse_down", "x": 3, "y": 4}})", false,
              "Dropped a malformed input_event from client {id}"},
        Gated{"region_update_both", Features("regions"), Features("regions"), true, true, region_bytes(5, 3), true, ""},
        Gated{"region_update_viewer_base", Features("regions"), BASE, true, true, region_bytes(5), false,
              "Dropped a binary message of 39 bytes from client {id}: a region update"},
        Gated{"region_update_bad_shape", ALL, ALL, true, true, region_bytes(5).substr(0, 30), false,
              "Dropped a binary message of 30 bytes from client {id}: not a well-formed"},
        Gated{"frame_ack_both", ALL, ALL, false, false, FRAME_ACK, true, ""},
        Gated{"frame_ack_host_base", BASE, ALL, false, false, FRAME_ACK, false,
              "Dropped frame_ack from client {id}: an extension"},
        Gated{"frame_ack_from_host", ALL, ALL, true, false, FRAME_ACK, false,
              "Dropped frame_ack from client {id}: only a viewer"},
        Gated{"frame_ack_without_seq", ALL, ALL, false, false, R"({"type": "frame_ack", "payload": {}})", false,
              "Dropped frame_ack from client {id}: malformed"},
        Gated{"partner_away_from_a_client", ALL, ALL, true, false, R"({"type": "partner_away", "payload": {}})",
              false, "Dropped partner_away from client {id}: only the relay sends it"},
        Gated{"request_cancelled_from_a_client", ALL, ALL, false, false,
              R"({"type": "request_cancelled", "payload": {"viewer_id": "123456789"}})", false,
              "Dropped request_cancelled from client {id}: only the relay sends it"},
        // Sealed carriers pass by the partners' features, direction and kind alone.
        Gated{"sealed_control_viewer_to_host", E2E, E2E, false, true, sealed_bytes(SealedKind::control, 1, 40), true, ""},
        Gated{"sealed_control_host_to_viewer", E2E, WITH_E2E, true, true, sealed_bytes(SealedKind::control, 9, 0), true, ""},
        Gated{"sealed_frame_from_host", E2E, E2E, true, true, sealed_bytes(SealedKind::frame, 3, 5000), true, ""},
        Gated{"sealed_update_regions_both", WITH_E2E, WITH_E2E, true, true,
              sealed_bytes(SealedKind::region_update, 4, 300), true, ""},
        Gated{"sealed_toward_a_base_viewer", E2E, BASE, true, true, sealed_bytes(SealedKind::frame, 1, 100), false,
              "Dropped a binary message of 126 bytes from client {id}: a sealed message, and the partners have not"},
        Gated{"sealed_toward_a_base_host", BASE, WITH_E2E, false, true, sealed_bytes(SealedKind::control, 1, 100), false,
              "Dropped a binary message of 126 bytes from client {id}: a sealed message, and the partners have not"},
        Gated{"sealed_toward_a_viewer_without_e2e", WITH_E2E, ALL, true, true, sealed_bytes(SealedKind::control, 1, 10),
              false, "Dropped a binary message of 36 bytes from client {id}: a sealed message, and the partners have not"},
        Gated{"sealed_frame_from_the_viewer", E2E, E2E, false, true, sealed_bytes(SealedKind::frame, 1, 100), false,
              "Dropped a binary message of 126 bytes from client {id}: a sealed frame or update, which only a host"},
        Gated{"sealed_update_from_the_viewer", WITH_E2E, WITH_E2E, false, true,
              sealed_bytes(SealedKind::region_update, 1, 100), false,
              "Dropped a binary message of 126 bytes from client {id}: a sealed frame or update, which only a host"},
        Gated{"sealed_update_without_regions", E2E, WITH_E2E, true, true, sealed_bytes(SealedKind::region_update, 1, 100),
              false, "Dropped a binary message of 126 bytes from client {id}: a sealed region update, and the partners"},
        Gated{"sealed_shorter_than_header_and_mac", E2E, E2E, true, true,
              sealed_bytes(SealedKind::control, 1, 0).substr(0, 25), false,
              "Dropped a binary message of 25 bytes from client {id}: not a well-formed sealed message"},
        Gated{"sealed_unknown_kind", E2E, E2E, true, true, sealed_bytes(static_cast<SealedKind>(3), 1, 10), false,
              "Dropped a binary message of 36 bytes from client {id}: not a well-formed sealed message"}),
    [](const testing::TestParamInfo<Gated>& info) { return info.param.name; });

// Each frame of 200,000 bytes is followed by a region update, and the viewer starts reading after
// the host has sent them all. Frames may be superseded in the meantime; the updates must all
// arrive, in order and unchanged.
TEST(RegionUpdates, AreNeverDroppedOrReplacedForASlowViewer) {
  RelayProcess relay;
  const Pair pair = start_session_announcing(relay.port(), ALL, ALL);
  constexpr std::uint32_t UPDATES = 40;
  for (std::uint32_t seq = 0; seq < UPDATES; ++seq) {
    pair.host.ws->send_binary(frame_bytes(200'000, static_cast<unsigned char>(seq)));
    pair.host.ws->send_binary(region_bytes(seq, 2, 1000));
  }
  pair.host.sync();
  std::vector<std::uint32_t> seen;
  std::size_t frames = 0;
  // The loop counts updates, not messages, because the number of frames that survive is not fixed.
  while (seen.size() < UPDATES) {
    const Received received = pair.viewer.ws->receive();
    ASSERT_FALSE(received.text);
    if (received.data[0] == 1) {
      ++frames;
      continue;
    }
    // The sequence number follows the tag with its highest byte first, so byte 4 is its lowest.
    // That byte is enough here, as the numbers stop at 39.
    seen.push_back(static_cast<unsigned char>(received.data[4]));
    EXPECT_EQ(received.data, region_bytes(seen.back(), 2, 1000));
  }
  for (std::uint32_t seq = 0; seq < UPDATES; ++seq) EXPECT_EQ(seen[seq], seq);
  // An upper bound alone: how many frames are superseded depends on timing, and this test does not
  // require any to be.
  EXPECT_LE(frames, UPDATES);
}

class Presence : public testing::Test {
 protected:
  RelayProcess relay{{"--plain", "--resume-grace", "30"}};
};

struct Notified {
  const char* name;
  Features host;
  Features viewer;
  bool host_hears;
  bool viewer_hears;
};

// Presence is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class AwayAndBack : public Presence, public testing::WithParamInterface<Notified> {};

// The viewer leaves and returns first, then the host, so each client is once the one that stays.
// Whether it hears of this depends on its own announcement.
TEST_P(AwayAndBack, GoOnlyToPresenceClients) {
  const Notified& c = GetParam();
  Pair pair = start_session_announcing(relay.port(), c.host, c.viewer);
  for (const bool host_leaves : {false, true}) {
    Peer& leaving = host_leaves ? pair.host : pair.viewer;
    const Peer& staying = host_leaves ? pair.viewer : pair.host;
    const bool hears = host_leaves ? c.viewer_hears : c.host_hears;
    leaving.ws->drop();
    // Awaited also when no notice is due: the relay must have seen the drop before the resume, or
    // the silence of the other side would prove little.
    ASSERT_TRUE(relay.wait_for_log("Client " + leaving.id + " lost its connection"));
    if (hears) {
      EXPECT_EQ(staying.expect("partner_away").at("grace_seconds").as_int64(), 30);
    }
    // The same announcement as before, so that the row's expectations still hold in the second
    // round.
    Peer back = join(relay.port(), {}, 0, host_leaves ? c.host : c.viewer);
    back.send("reconnect_request", {{"session_token", leaving.token}});
    back.expect("assign_id");
    back.token = std::string(back.expect("reconnect_accepted").at("session_token").as_string());
    back.id = leaving.id;
    if (hears) staying.expect("partner_back");
    staying.sync();  // nothing else came, and nothing at all for a base client
    // leaving refers into the pair, so the resumed viewer is the one that stays in the next round.
    leaving = std::move(back);
  }
}

// In host_only the viewer has no presence, yet the host hears of its leaving: a side's own
// announcement is enough for that side.
INSTANTIATE_TEST_SUITE_P(Table, AwayAndBack,
                         testing::Values(Notified{"both_presence", Features("presence"), ALL, true, true},
                                         Notified{"host_only", ALL, Features("input2, regions"), true, false},
                                         Notified{"viewer_only", BASE, Features("presence"), false, true},
                                         Notified{"neither", BASE, BASE, false, false}),
                         [](const testing::TestParamInfo<Notified>& info) { return info.param.name; });

// Both sides are gone when the viewer returns. The first partner_away went to the viewer's old
// connection, so the relay has to tell the new one again.
TEST_F(Presence, AClientThatResumesWhileItsPartnerIsAwayHearsOfItAtOnce) {
  Pair pair = start_session_announcing(relay.port(), ALL, ALL);
  pair.host.ws->drop();
  pair.viewer.expect("partner_away");
  pair.viewer.ws->drop();
  ASSERT_TRUE(relay.wait_for_log("Client " + pair.viewer.id + " lost its connection"));
  Peer back = join(relay.port(), {}, 0, ALL);
  back.send("reconnect_request", {{"session_token", pair.viewer.token}});
  back.expect("assign_id");
  back.expect("reconnect_accepted");
  const auto seconds = back.expect("partner_away").at("grace_seconds").as_int64();
  // The host has been away for a moment by now, so the seconds left may already have come down to
  // 29.
  EXPECT_GE(seconds, 29);
  EXPECT_LE(seconds, 30);
}

struct Cancel {
  const char* name;
  bool disconnect;  // the asker sends disconnect; otherwise its connection drops
};

class RequestCancelled : public Presence, public testing::WithParamInterface<Cancel> {
 protected:
  struct Asked {
    Peer host;
    Peer first;
    Peer second;
  };
  // Two clients ask the host, one after the other; then the second withdraws its request.
  Asked second_withdraws(const Features& host_features) const {
    Asked asked{join(relay.port(), {}, 0, host_features), join(relay.port()), join(relay.port())};
    for (const Peer* asker : {&asked.first, &asked.second}) {
      asker->send("connect_request", {{"target_id", asked.host.id}});
      // Waiting for each request at the host fixes their order: the second asker ends up on top of
      // the stack.
      asked.host.expect("connect_request");
    }
    if (GetParam().disconnect) {
      asked.second.send("disconnect");
    } else {
      asked.second.ws->drop();
    }
    return asked;
  }
};

// A connect_response names no viewer; it answers the newest entry on the host's stack. Once
// request_cancelled has arrived, that is the first asker's.
TEST_P(RequestCancelled, ReachesAPresenceHostAndTakesTheEntryOffItsStack) {
  const Asked asked = second_withdraws(Features("presence"));
  EXPECT_EQ(asked.host.expect("request_cancelled").at("viewer_id").as_string(), asked.second.id);
  // The host's client closed the second dialog: its next answer is for the first asker.
  asked.host.send("connect_response", {{"accepted", true}});
  EXPECT_EQ(asked.host.expect("session_started").at("partner_id").as_string(), asked.first.id);
  asked.first.expect("session_started");
}

// A base host is not told of the withdrawal, so its next answer is still for the second asker. The
// relay keeps a void entry to take that answer; without it, the answer would start a session with
// the first asker, whom the host has not yet accepted.
TEST_P(RequestCancelled, NeverReachesABaseHostWhoseStackKeepsAVoidEntry) {
  const Asked asked = second_withdraws(BASE);
  // The host and the asker use separate connections, so the relay must have handled the withdrawal
  // before the host answers. Otherwise the answer could meet a request that still stands and start
  // a session with the second asker.
  if (GetParam().disconnect) {
    asked.second.sync();
  } else {
    // The log says disconnected here, not lost its connection: the asker has no session to keep
    // for a resume.
    ASSERT_TRUE(relay.wait_for_log("Client " + asked.second.id + " disconnected"));
  }
  asked.host.send("connect_response", {{"accepted", true}});  // answers the second dialog: void, ignored
  asked.host.sync();
  asked.host.send("connect_response", {{"accepted", true}});
  EXPECT_EQ(asked.host.expect("session_started").at("partner_id").as_string(), asked.first.id);
}

// Sending disconnect and losing the connection must have the same effect on a waiting request.
INSTANTIATE_TEST_SUITE_P(Table, RequestCancelled, testing::Values(Cancel{"disconnect", true}, Cancel{"dropped", false}),
                         [](const testing::TestParamInfo<Cancel>& info) { return info.param.name; });

}  // namespace
}  // namespace zuva::test
