// The e2e extension on the real relay (which carriers pass is in the Gating table of
// features_test.cpp): sealed full frames stay latest-wins while nothing else is dropped or reordered; the public keys of the asking messages reach an e2e
// partner unchanged and bounded; and two clients that exchange keys through it talk in a way the
// relay cannot read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/json.hpp>

#include "relay/peers.hpp"
#include "shared/e2e_channel.hpp"
#include "shared/e2e_keys.hpp"
#include "support/relay_process.hpp"

namespace zuva::test {
namespace {

namespace json = boost::json;
using Features = std::optional<std::string>;
const Features BASE = std::nullopt;
const Features E2E = "e2e";
const Features ALL = "input2, regions, presence, e2e";

// The tokens come out in the relay's own order: the viewer sends e2e, presence and the host is
// told presence, e2e.
TEST(E2eAnnouncing, TheRelayAnnouncesE2eAndPassesItOnInPartnerFeatures) {
  RelayProcess relay;
  const Pair pair = start_session_announcing(relay.port(), ALL, Features("e2e, presence"));
  EXPECT_EQ(pair.host.ws->relay_features(), Features("input2, regions, presence, e2e"));
  EXPECT_EQ(pair.host.started.at("partner_features"), json::parse(R"(["presence","e2e"])"));
  EXPECT_EQ(pair.viewer.started.at("partner_features"), json::parse(R"(["input2","regions","presence","e2e"])"));
}

// The viewer reads nothing until the host has sent it all, 40 frames of 200,000 bytes and more.
// Counters run over all kinds together: frames take 1 to 40, region updates 41 to 43 and the
// control message 44, so one rising number shows any reordering.
TEST(SealedFrames, StayLatestWinsForASlowViewerWhileNothingElseIsDroppedOrReordered) {
  RelayProcess relay;
  const Pair pair = pair_up(join(relay.port(), {}, 0, ALL), join(relay.port(), {}, 16 * 1024, ALL));
  constexpr std::uint64_t FRAMES = 40;
  std::uint64_t counter = 0;
  for (std::uint64_t i = 0; i < FRAMES; ++i) pair.host.ws->send_binary(sealed_bytes(SealedKind::frame, ++counter, 200'000));
  const std::uint64_t last_frame = counter;
  for (int i = 0; i < 3; ++i) pair.host.ws->send_binary(sealed_bytes(SealedKind::region_update, ++counter, 1000));
  pair.host.ws->send_binary(sealed_bytes(SealedKind::control, ++counter, 20));
  pair.host.sync();
  std::vector<std::pair<SealedKind, std::uint64_t>> seen;
  // The control message goes last and must not be superseded, so its counter, 44, ends the
  // reading.
  while (seen.empty() || seen.back().second != counter) {
    const Received received = pair.viewer.ws->receive(10s);
    ASSERT_FALSE(received.text);
    const auto header = read_sealed_header({reinterpret_cast<const std::uint8_t*>(received.data.data()),
                                            received.data.size()});
    ASSERT_TRUE(header);
    if (!seen.empty()) {
      // Gaps are allowed, because superseded frames leave them; a counter that falls or repeats is
      // not.
      EXPECT_GT(header->counter, seen.back().second) << "reordered";
    }
    seen.emplace_back(header->kind, header->counter);
  }
  std::size_t frames = 0;
  for (const auto& [kind, number] : seen) frames += kind == SealedKind::frame;
  EXPECT_LT(frames, FRAMES) << "no frame was superseded";
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[seen.size() - 5], std::pair(SealedKind::frame, last_frame));  // the newest frame is kept
  // With the rising counters this shows that nothing is missing at the end: three region updates
  // between frame 40 and control message 44 can only be 41, 42 and 43.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(seen[seen.size() - 4 + k].first, SealedKind::region_update);
}

// One row: what each side announces and sends as its key, and where that key must come out. The
// keys are JSON values, so a row can also send a number or an object.
struct KeyCase {
  const char* name;
  Features host;
  Features viewer;
  json::value viewer_key;  // the member the viewer sends; null: none
  json::value host_key;
  bool host_hears;    // connect_request carries the viewer's key
  bool viewer_hears;  // session_started carries the host's key
  const char* warning;  // nullptr: none; else the asking message whose key was dropped
};

// gtest builds the fixture anew for each row, so the log searched at the end belongs to that row's
// relay alone.
class KeyMembers : public testing::TestWithParam<KeyCase> {
 protected:
  RelayProcess relay;
};

TEST_P(KeyMembers, ReachOnlyAnE2ePartnerUnchangedAndBounded) {
  const KeyCase& c = GetParam();
  const Peer host = join(relay.port(), {}, 0, c.host);
  const Peer viewer = join(relay.port(), {}, 0, c.viewer);
  json::object asking{{"target_id", host.id}};
  // A null key leaves the member out of the message rather than sending null.
  if (!c.viewer_key.is_null()) asking["e2e_key"] = c.viewer_key;
  viewer.send("connect_request", asking);
  const json::object request = host.expect("connect_request");
  // The whole key list is compared, so a key that may not pass must be absent, not null or empty.
  const std::vector<std::string> request_keys =
      c.host_hears ? std::vector<std::string>{"viewer_id", "e2e_key"} : std::vector<std::string>{"viewer_id"};
  EXPECT_EQ(keys_of(request), request_keys);
  if (c.host_hears) {
    EXPECT_EQ(request.at("e2e_key"), c.viewer_key);
  }
  json::object answer{{"accepted", true}};
  if (!c.host_key.is_null()) answer["e2e_key"] = c.host_key;
  host.send("connect_response", answer);
  const json::object host_started = host.expect("session_started");
  // The host already got the viewer's key with connect_request, if at all, so its own
  // session_started carries none in any row.
  EXPECT_FALSE(host_started.contains("e2e_key"));
  const json::object started = viewer.expect("session_started");
  EXPECT_EQ(started.contains("e2e_key"), c.viewer_hears) << json::serialize(started);
  if (c.viewer_hears) {
    EXPECT_EQ(keys_of(started).back(), "e2e_key");
    EXPECT_EQ(started.at("e2e_key"), c.host_key);
  }
  // A key dropped from connect_response came from the host, otherwise from the viewer. A null
  // warning is turned into an empty string first, because a string_view must not be built from
  // null.
  const Peer& sender = std::string_view(c.warning ? c.warning : "") == "connect_response" ? host : viewer;
  sender.sync();
  // Without an expected warning the short text is searched for, so a complaint about any client's
  // key fails the row; with one, the full line with the sender's ID must be there.
  const std::string line = c.warning == nullptr ? std::string("Dropped the e2e_key")
                                                : "[WARNING] Dropped the e2e_key of " + std::string(c.warning) +
                                                      " from client " + sender.id + ": not a string of at most 128 bytes";
  EXPECT_EQ(relay.log().find(line) != std::string::npos, c.warning != nullptr) << relay.log();
}

const json::value KEY = json::string(e2e_key_text(E2eKeyPair().public_key()));
// Exactly at the limit of 128 bytes and no real key, so its passing shows that the relay does not
// judge the content.
const json::value LONGEST = json::string(std::string(128, 'k'));
const json::value TOO_LONG = json::string(std::string(129, 'k'));
const json::value NONE = nullptr;

// A key for a partner without e2e is left out without a warning, while one that is too long or no
// string is dropped with one. A dropped key does not stop the request or the answer: in
// viewer_key_too_long the session still starts and the viewer still gets the host's key.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyMembers,
    testing::Values(KeyCase{"both_e2e", E2E, ALL, KEY, KEY, true, true, nullptr},
                    KeyCase{"opaque_up_to_128_bytes", E2E, E2E, LONGEST, LONGEST, true, true, nullptr},
                    KeyCase{"host_base", BASE, E2E, KEY, KEY, false, false, nullptr},
                    KeyCase{"host_without_e2e", Features("input2, regions, presence"), E2E, KEY, KEY, false, false,
                            nullptr},
                    KeyCase{"viewer_base", E2E, BASE, KEY, KEY, false, false, nullptr},
                    KeyCase{"viewer_key_too_long", E2E, E2E, TOO_LONG, KEY, false, true, "connect_request"},
                    KeyCase{"viewer_key_a_number", E2E, E2E, json::value(42), KEY, false, true, "connect_request"},
                    KeyCase{"host_key_too_long", E2E, E2E, KEY, TOO_LONG, true, false, "connect_response"},
                    KeyCase{"host_key_an_object", E2E, E2E, KEY, json::object{{"k", 1}}, true, false,
                            "connect_response"},
                    KeyCase{"host_answers_without_a_key", E2E, E2E, KEY, NONE, true, false, nullptr}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// A view, not a copy: the text must outlive it. A temporary such as receive().data lives to the
// end of the full expression, long enough for the call that opens it.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each side keeps its key pair and sends the public half, the viewer in connect_request and the
// host in connect_response. Each then derives its session keys from its own pair, the other's
// public key and its role.
TEST(E2eThroughTheRelay, KeysExchangedThroughItGiveOneCodeAndMessagesItCannotRead) {
  RelayProcess relay;
  const Peer host = join(relay.port(), {}, 0, ALL);
  const Peer viewer = join(relay.port(), {}, 0, ALL);
  const E2eKeyPair viewer_pair;
  viewer.send("connect_request", {{"target_id", host.id}, {"e2e_key", e2e_key_text(viewer_pair.public_key())}});
  const auto viewer_key = e2e_key_from_text(host.expect("connect_request").at("e2e_key").as_string());
  ASSERT_TRUE(viewer_key);
  const E2eKeyPair host_pair;
  const auto host_keys = host_pair.session_keys(*viewer_key, E2eRole::host);
  ASSERT_TRUE(host_keys);
  host.send("connect_response", {{"accepted", true}, {"e2e_key", e2e_key_text(host_pair.public_key())}});
  host.expect("session_started");
  const auto host_key = e2e_key_from_text(viewer.expect("session_started").at("e2e_key").as_string());
  ASSERT_TRUE(host_key);
  const auto viewer_keys = viewer_pair.session_keys(*host_key, E2eRole::viewer);
  ASSERT_TRUE(viewer_keys);
  EXPECT_EQ(viewer_keys->code, host_keys->code);

  E2eChannel viewer_side(*viewer_keys), host_side(*host_keys);
  const std::string typed = R"({"type":"clipboard_update","payload":{"text":"secret-marker-7Q"}})";
  const std::string sealed = viewer_side.seal(SealedKind::control, bytes_of(typed));
  // The sealed bytes are what the relay gets, so the typed text must not show up in them.
  EXPECT_EQ(sealed.find("secret-marker-7Q"), std::string::npos);
  viewer.ws->send_binary(sealed);
  const auto opened = host_side.open(bytes_of(host.ws->receive().data));
  ASSERT_TRUE(std::holds_alternative<OpenedMessage>(opened));
  EXPECT_EQ(std::get<OpenedMessage>(opened).plain, typed);
  const std::string frame = frame_bytes(1000, 5);
  host.ws->send_binary(host_side.seal(SealedKind::frame, bytes_of(frame)));
  const auto shown = viewer_side.open(bytes_of(viewer.ws->receive().data));
  ASSERT_TRUE(std::holds_alternative<OpenedMessage>(shown));
  EXPECT_EQ(std::get<OpenedMessage>(shown).plain, frame);
}

}  // namespace
}  // namespace zuva::test
