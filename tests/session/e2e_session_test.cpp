// A client's end-to-end session state: the keys of the asking messages give both sides one code
// and sealing, every sealed session message opens to the message that was sealed, and what a
// keyed but misbehaving partner or a relay in the middle sends is refused with a reason.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include <boost/json.hpp>

#include "session/e2e_session.hpp"

namespace zuva {
namespace {

namespace json = boost::json;

// A view, not a copy, so the string has to outlive its use. Calls that pass the result of seal()
// straight in are fine: the temporary lives to the end of the full expression, and open() has
// returned by then.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Two sessions of opposite roles that have each taken the other's key text, so a test can seal in
// either direction at once. A failed exchange is reported from the constructor, but the test that
// built the pair goes on.
struct Partners {
  E2eSession viewer{E2eRole::viewer};
  E2eSession host{E2eRole::host};
  Partners() {
    // connect_request carries the viewer's key, the viewer's session_started the host's.
    EXPECT_TRUE(host.take_partner_key(viewer.key_text()));
    EXPECT_TRUE(viewer.take_partner_key(host.key_text()));
  }
};

// A message that did open is a failure in its own right, and the empty text returned then matches
// none of the expected reasons either. Streamed after an assertion, this runs only when that
// assertion has failed.
std::string refusal_of(const OpenedSessionMessage& opened) {
  if (const auto* refusal = std::get_if<SealedRefusal>(&opened)) return refusal->reason;
  ADD_FAILURE() << "opened what should have been refused";
  return {};
}

TEST(E2eSession, BothSidesShowOneCodeOnceTheKeysAreExchanged) {
  Partners p;
  EXPECT_TRUE(p.viewer.sealing());
  EXPECT_EQ(p.viewer.code().size(), 6u);
  EXPECT_EQ(p.viewer.code(), p.host.code());
}

TEST(E2eSession, AnUnusableKeyLeavesTheSessionUnsealed) {
  // The last two texts are both 44 characters long and differ only in the final one, so a look at
  // the length alone cannot tell them apart.
  for (const std::string& bad : {std::string(), std::string("not a key"), std::string(43, 'A') + "=",
                                std::string(43, 'A') + "A"}) {
    // A fresh session for each text, so that no refusal can be owed to an earlier bad key.
    E2eSession host(E2eRole::host);
    EXPECT_FALSE(host.take_partner_key(bad)) << bad;
    EXPECT_FALSE(host.sealing());
    EXPECT_TRUE(host.code().empty());
    // INPUT_EVENT is a type that may be sealed, so the throw can only come from the missing key.
    EXPECT_THROW(host.seal(ControlMessage{MessageType::INPUT_EVENT, json::object{{"action", "key_down"}}}),
                 std::logic_error);
  }
}

TEST(E2eSession, ARelayThatSwapsTheKeysGetsDifferingCodes) {
  // The relay poses as the host towards the viewer and as the viewer towards the host. Its two
  // sessions only lend their key texts here and never take a partner's key themselves.
  E2eSession viewer(E2eRole::viewer), host(E2eRole::host), relay_to_viewer(E2eRole::host), relay_to_host(E2eRole::viewer);
  ASSERT_TRUE(host.take_partner_key(relay_to_host.key_text()));
  ASSERT_TRUE(viewer.take_partner_key(relay_to_viewer.key_text()));
  EXPECT_NE(viewer.code(), host.code());
  // The viewer sealed for the relay's key and the host holds keys agreed with the relay's other
  // session, so the message cannot open although both ends report a successful exchange.
  const std::string sealed = viewer.seal(ControlMessage{MessageType::CLIPBOARD_UPDATE, json::object{{"text", "x"}}});
  EXPECT_EQ(refusal_of(host.open(bytes_of(sealed))), "altered, cut short or sealed with another key");
}

TEST(E2eSession, OnlyTheSessionContentTravelsSealed) {
  for (const MessageType type : {MessageType::INPUT_EVENT, MessageType::CLIPBOARD_UPDATE, MessageType::MONITOR_LIST,
                                 MessageType::SELECT_MONITOR, MessageType::FRAME_ACK}) {
    EXPECT_TRUE(E2eSession::is_sealed_type(type)) << wire_string(type);
  }
  for (const MessageType type : {MessageType::CONNECT_REQUEST, MessageType::CONNECT_RESPONSE,
                                 MessageType::SESSION_STARTED, MessageType::DISCONNECT, MessageType::RECONNECT_REQUEST,
                                 MessageType::RECONNECT_ACCEPTED, MessageType::SERVER_ERROR, MessageType::PARTNER_AWAY,
                                 MessageType::PARTNER_BACK, MessageType::REQUEST_CANCELLED, MessageType::ASSIGN_ID}) {
    EXPECT_FALSE(E2eSession::is_sealed_type(type)) << wire_string(type);
  }
  Partners p;
  // Both sides hold keys here, so the type alone is what makes seal() throw.
  EXPECT_THROW(p.viewer.seal(ControlMessage{MessageType::DISCONNECT}), std::logic_error);
}

TEST(E2eSession, EverySealedMessageOpensAsTheMessageThatWasSealed) {
  Partners p;
  const ControlMessage typed{MessageType::INPUT_EVENT, json::object{{"action", "key_down"}, {"key", "a"}}};
  const auto opened = p.host.open(bytes_of(p.viewer.seal(typed)));
  ASSERT_TRUE(std::holds_alternative<ControlMessage>(opened)) << refusal_of(opened);
  EXPECT_EQ(std::get<ControlMessage>(opened).type, MessageType::INPUT_EVENT);
  EXPECT_EQ(std::get<ControlMessage>(opened).payload, typed.payload);

  // The filler bytes are no real JPEG: opening has to hand them back as they were without decoding
  // them. At 170,000 bytes the message is also longer than a 16-bit length could count.
  const FrameMessage frame{1920, 1080, std::vector<std::uint8_t>(170'000, 0x5A)};
  const auto frame_bytes = frame.to_bytes();
  const auto shown = p.viewer.open(bytes_of(p.host.seal_binary(frame_bytes)));
  ASSERT_TRUE(std::holds_alternative<FrameMessage>(shown)) << refusal_of(shown);
  EXPECT_EQ(std::get<FrameMessage>(shown).width, 1920u);
  EXPECT_EQ(std::get<FrameMessage>(shown).jpeg_data, frame.jpeg_data);

  const std::vector<std::uint8_t> update{2, 0, 0, 0, 7, 1, 2, 3};  // its shape is the decoder's to check
  const std::string sealed_update = p.host.seal_binary(update);
  // The kind stands in the second byte of the sealed message and can be read without opening it.
  // seal_binary is given nothing but the bytes, so it picks the kind from their first one: the 2
  // above becomes region_update.
  EXPECT_EQ(static_cast<unsigned char>(sealed_update[1]), static_cast<unsigned char>(SealedKind::region_update));
  const auto drawn = p.viewer.open(bytes_of(sealed_update));
  ASSERT_TRUE(std::holds_alternative<OpenedRegionUpdate>(drawn)) << refusal_of(drawn);
  EXPECT_EQ(std::get<OpenedRegionUpdate>(drawn).bytes, update);

  // A leading 1 marks a frame and a leading 2 an update; 3 is neither, and the empty message below
  // has no tag to read at all.
  EXPECT_THROW(p.host.seal_binary(std::vector<std::uint8_t>{3, 0, 0}), std::logic_error);
  EXPECT_THROW(p.host.seal_binary(std::vector<std::uint8_t>{}), std::logic_error);
}

// A partner that holds the session's keys but seals what it should not: the host side is played
// with the crypto module directly.
struct KeyedPartner {
  // Members are initialised in the order they are declared, and the channel needs both the
  // viewer's key text and host_pair, so it has to stay last.
  E2eSession viewer{E2eRole::viewer};
  E2eKeyPair host_pair;
  E2eChannel host{*host_pair.session_keys(*e2e_key_from_text(viewer.key_text()), E2eRole::host)};
  KeyedPartner() { EXPECT_TRUE(viewer.take_partner_key(e2e_key_text(host_pair.public_key()))); }
};

// One row of the table: kind is what the sealed message claims to hold, inner is what is really
// sealed under it, and reason has to match the refusal word for word.
struct Misbehaviour {
  const char* name;
  SealedKind kind;
  std::string inner;
  const char* reason;
};

class KeyedMisbehaviour : public testing::TestWithParam<Misbehaviour> {};

TEST_P(KeyedMisbehaviour, IsRefusedAndTheNextHonestMessageOpens) {
  const Misbehaviour& c = GetParam();
  KeyedPartner p;
  // The sealing itself is genuine, so the refusal has to come from the checks on what was inside.
  EXPECT_EQ(refusal_of(p.viewer.open(bytes_of(p.host.seal(c.kind, bytes_of(c.inner))))), c.reason);
  // Sealed by the same channel straight after the bad message: refusing one message for its
  // content must leave the session able to open the next.
  const std::string honest = R"({"type":"monitor_list","payload":{"monitors":[]}})";
  EXPECT_TRUE(std::holds_alternative<ControlMessage>(p.viewer.open(bytes_of(p.host.seal(SealedKind::control, bytes_of(honest))))));
}

// The rows with raw bytes give their length explicitly, as a zero byte would end a plain literal
// early. Five bytes of 1 under the frame kind have the right tag and fail only for being too
// short, while nine of them under region_update already fail on the tag.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyedMisbehaviour,
    testing::Values(
        Misbehaviour{"not_json", SealedKind::control, "{not json", "a sealed control message that is not one"},
        Misbehaviour{"unknown_type", SealedKind::control, R"({"type":"wings","payload":{}})",
                     "a sealed control message that is not one"},
        Misbehaviour{"disconnect_sealed", SealedKind::control, R"({"type":"disconnect","payload":{}})",
                     "a sealed control message of a type that is never sealed"},
        Misbehaviour{"session_started_sealed", SealedKind::control,
                     R"({"type":"session_started","payload":{"session_token":"t"}})",
                     "a sealed control message of a type that is never sealed"},
        Misbehaviour{"frame_kind_json_inside", SealedKind::frame, R"({"type":"input_event","payload":{}})",
                     "a sealed message whose kind and tag disagree"},
        Misbehaviour{"frame_kind_update_inside", SealedKind::frame, std::string("\x02\x00\x00\x00\x01", 5),
                     "a sealed message whose kind and tag disagree"},
        Misbehaviour{"update_kind_frame_inside", SealedKind::region_update, std::string(9, '\x01'),
                     "a sealed message whose kind and tag disagree"},
        Misbehaviour{"empty_frame", SealedKind::frame, "", "a sealed message whose kind and tag disagree"},
        Misbehaviour{"frame_cut_in_its_header", SealedKind::frame, std::string(5, '\x01'),
                     "a sealed frame that is not one"}),
    [](const testing::TestParamInfo<Misbehaviour>& info) { return info.param.name; });

TEST(E2eSession, OnlyAStaleMessageIsRefusedAsStale) {
  Partners p;
  const std::string first = p.host.seal_binary(std::vector<std::uint8_t>(20, 1));
  ASSERT_TRUE(std::holds_alternative<FrameMessage>(p.viewer.open(bytes_of(first))));
  // The very same bytes a second time: the seal is still good, so only the repetition can be the
  // reason.
  const auto again = p.viewer.open(bytes_of(first));
  ASSERT_TRUE(std::holds_alternative<SealedRefusal>(again));
  EXPECT_TRUE(std::get<SealedRefusal>(again).stale);
  // A new message that was never opened, so it cannot count as a repeat. One flipped bit in its
  // last byte must be refused without the stale mark, which keeps a repeated message apart from an
  // altered one.
  std::string altered = p.host.seal_binary(std::vector<std::uint8_t>(20, 1));
  altered.back() ^= 1;
  const auto forged = p.viewer.open(bytes_of(altered));
  ASSERT_TRUE(std::holds_alternative<SealedRefusal>(forged));
  EXPECT_FALSE(std::get<SealedRefusal>(forged).stale);
}

TEST(E2eSession, ASealedMessageBeforeTheKeysIsRefused) {
  KeyedPartner p;
  // This session never takes a key, so the reason must name the missing key and not an altered
  // message.
  E2eSession early(E2eRole::viewer);
  EXPECT_EQ(refusal_of(early.open(bytes_of(p.host.seal(SealedKind::control, bytes_of("{}"))))),
            "a sealed message before the partner's key");
}

}  // namespace
}  // namespace zuva
