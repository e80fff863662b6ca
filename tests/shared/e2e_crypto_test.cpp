// The e2e key exchange and sealing: both sides derive matching keys and codes, a swapped key shows
// as differing codes, and opening refuses every altered, replayed, reordered or cut message while
// the honest ones still open afterwards.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "shared/e2e_channel.hpp"
#include "shared/e2e_keys.hpp"

namespace zuva {
namespace {

// Makes a view, not a copy: the string must outlive every use of the span. A temporary passed
// inside a call, such as bytes_of(std::to_string(i)), lives until that full expression ends, but a
// span kept in a variable would dangle.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Members initialise in declaration order, so both pairs must stay above the keys derived from
// them. session_keys returns an optional that is empty for a refused partner key; the dereference
// relies on both public keys coming from freshly made pairs.
struct Exchange {
  E2eKeyPair viewer_pair;
  E2eKeyPair host_pair;
  E2eSessionKeys viewer_keys = *viewer_pair.session_keys(host_pair.public_key(), E2eRole::viewer);
  E2eSessionKeys host_keys = *host_pair.session_keys(viewer_pair.public_key(), E2eRole::host);
};

// A viewer sealing toward its host.
struct Link {
  // Declared first because both channels are built from its keys.
  Exchange exchange;
  E2eChannel viewer{exchange.viewer_keys};
  E2eChannel host{exchange.host_keys};
};

// The check is non-fatal, so a value must still be returned when the message opened. The malformed
// fallback cannot hide that: the test has already failed, even where malformed is the expected
// refusal.
OpenRefusal refusal_of(const std::variant<OpenedMessage, OpenRefusal>& result) {
  EXPECT_TRUE(std::holds_alternative<OpenRefusal>(result)) << "an attacked message opened";
  return std::holds_alternative<OpenRefusal>(result) ? std::get<OpenRefusal>(result) : OpenRefusal::malformed;
}

// A refusal fails the test with its description and yields an empty string, so the caller's own
// comparison may report a second failure.
std::string opened_text(const std::variant<OpenedMessage, OpenRefusal>& result) {
  if (const auto* refusal = std::get_if<OpenRefusal>(&result)) {
    ADD_FAILURE() << "an honest message was refused: " << describe(*refusal);
    return {};
  }
  return std::get<OpenedMessage>(result).plain;
}

TEST(E2eKeys, BothSidesDeriveCrossedKeysAndTheSameSixDigitCode) {
  const Exchange x;
  EXPECT_EQ(x.viewer_keys.send, x.host_keys.receive);
  EXPECT_EQ(x.viewer_keys.receive, x.host_keys.send);
  // Each direction has its own key. With one shared key the crossed comparisons above would still
  // hold, but a message reflected to its sender could pass its MAC.
  EXPECT_NE(x.viewer_keys.send, x.viewer_keys.receive);
  EXPECT_EQ(x.viewer_keys.code, x.host_keys.code);
  ASSERT_EQ(x.viewer_keys.code.size(), 6u);
  EXPECT_EQ(x.viewer_keys.code.find_first_not_of("0123456789"), std::string::npos) << x.viewer_keys.code;
  EXPECT_EQ(x.viewer_keys.code, e2e_short_code(x.viewer_pair.public_key(), x.host_pair.public_key()));
  // The order is viewer then host: the code is not symmetric in the keys.
  EXPECT_NE(e2e_short_code(x.viewer_pair.public_key(), x.host_pair.public_key()),
            e2e_short_code(x.host_pair.public_key(), x.viewer_pair.public_key()));
}

TEST(E2eKeys, EveryAttemptHasItsOwnKeys) {
  const Exchange first;
  const Exchange second;
  EXPECT_NE(first.viewer_pair.public_key(), second.viewer_pair.public_key());
  EXPECT_NE(first.viewer_keys.send, second.viewer_keys.send);
}

// Viewer and host each complete an exchange, but with different relay pairs, so they share no
// secret. The codes expose this to the two people comparing them; the channel exposes it as a
// failed MAC.
TEST(E2eKeys, AKeySwappedInTheMiddleShowsAsDifferingCodesAndOpensNothing) {
  // The relay gives each side a key of its own instead of the partner's.
  const E2eKeyPair viewer, host, to_viewer, to_host;
  const auto viewer_keys = *viewer.session_keys(to_viewer.public_key(), E2eRole::viewer);
  const auto host_keys = *host.session_keys(to_host.public_key(), E2eRole::host);
  EXPECT_NE(viewer_keys.code, host_keys.code);
  E2eChannel viewer_side(viewer_keys), host_side(host_keys);
  const std::string sealed = viewer_side.seal(SealedKind::control, bytes_of(R"({"type":"input_event"})"));
  // The carrier is well formed and its counter, 1, is new to this host, so only the wrong key is
  // left to refuse it: forged rather than malformed or stale.
  EXPECT_EQ(refusal_of(host_side.open(bytes_of(sealed))), OpenRefusal::forged);
}

TEST(E2eKeys, ALowOrderPartnerKeyGivesNoSessionKeys) {
  const E2eKeyPair own;
  EXPECT_FALSE(own.session_keys(E2ePublicKey{}, E2eRole::viewer));
  E2ePublicKey one{};
  one[0] = 1;  // u = 0 and u = 1 are points of low order: both give a zero secret
  EXPECT_FALSE(own.session_keys(one, E2eRole::host));
}

// 32 bytes take 43 base64 characters and one '=', 44 in all. Each key must have exactly one
// accepted spelling, so the decoder has to be stricter than one that ignores stray bits.
TEST(E2eKeyText, RoundTripsAndRefusesEveryOtherText) {
  const E2eKeyPair pair;
  const std::string text = e2e_key_text(pair.public_key());
  ASSERT_EQ(text.size(), E2E_KEY_TEXT_SIZE);
  EXPECT_EQ(text.back(), '=');
  EXPECT_EQ(e2e_key_from_text(text), pair.public_key());
  // The last character before the padding has two bits beyond the 32 bytes: set, they spell the
  // same key another way.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string unused_bits = text;
  // 43 characters carry 258 bits for a 256-bit key, which leaves the two low bits of character 42
  // at zero. Its alphabet index is therefore a multiple of 4, and ^ 1 sets a spare bit: 'A' (0)
  // becomes 'B' (1).
  unused_bits[42] = alphabet[alphabet.find(text[42]) ^ 1];
  // Besides the spare bits: missing, doubled or replaced padding, a character outside the
  // alphabet, and the right length with nothing but padding.
  const std::string cases[] = {
      "",
      text.substr(0, 43),
      text + "=",
      text.substr(0, 43) + "A",
      "!" + text.substr(1),
      std::string(44, '='),
      unused_bits,
  };
  for (const std::string& bad : cases) EXPECT_FALSE(e2e_key_from_text(bad)) << bad;
}

// The parameter is the plaintext length in bytes.
class SealedSizes : public testing::TestWithParam<std::size_t> {};

TEST_P(SealedSizes, RoundTripWithTheKindAndTheCounterInTheClear) {
  Link link;
  std::string plain(GetParam(), '\0');
  // 131 is odd, so the bytes repeat only after 256 positions (7, 138, 13, ...). A block that is
  // moved or lost within that span changes the text, which a constant fill would not show.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 131 + 7);
  // Both kinds go through the same link, so the counters run 1 then 2, which is what last_opened()
  // must report after the loop.
  for (const SealedKind kind : {SealedKind::frame, SealedKind::control}) {
    const std::string sealed = link.viewer.seal(kind, bytes_of(plain));
    ASSERT_EQ(sealed.size(), plain.size() + SEALED_OVERHEAD);
    EXPECT_EQ(static_cast<unsigned char>(sealed[0]), SEALED_TAG);
    EXPECT_EQ(static_cast<unsigned char>(sealed[1]), static_cast<unsigned char>(kind));
    EXPECT_EQ(read_sealed_header(bytes_of(sealed))->counter, link.viewer.sent());
    // Shorter texts are skipped: a single byte may well occur in the ciphertext by chance, and
    // find() of an empty string returns 0, not npos.
    if (plain.size() >= 16) {
      EXPECT_EQ(sealed.find(plain.substr(0, 16)), std::string::npos);
    }
    const auto opened = link.host.open(bytes_of(sealed));
    ASSERT_TRUE(std::holds_alternative<OpenedMessage>(opened));
    EXPECT_EQ(std::get<OpenedMessage>(opened).kind, kind);
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both strings, up
    // to 16 MiB each.
    EXPECT_TRUE(std::get<OpenedMessage>(opened).plain == plain);
  }
  EXPECT_EQ(link.host.last_opened(), 2u);
}

// Lengths lie on and beside 16 and 64, where block handling tends to go wrong, then run up to 16
// MiB.
INSTANTIATE_TEST_SUITE_P(Table, SealedSizes,
                         testing::Values(0, 1, 15, 16, 17, 63, 64, 65, 1000, 65'536, 170'000, (1u << 20) + 1,
                                         16u << 20));

TEST(SealedCarrier, TheHeaderIsTagKindAndCounterBigEndian) {
  std::array<std::uint8_t, SEALED_OVERHEAD> bytes{};
  // Eight different counter bytes make any swap in the byte order visible.
  write_sealed_header({SealedKind::region_update, 0x0102030405060708ull},
                      std::span<std::uint8_t, SEALED_HEADER_SIZE>(bytes.data(), SEALED_HEADER_SIZE));
  const std::array<std::uint8_t, SEALED_HEADER_SIZE> expected{3, 2, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
  EXPECT_EQ(read_sealed_header(bytes)->counter, 0x0102030405060708ull);
  // The ten header bytes are all present here, yet reading fails: a carrier must also have room
  // for the MAC, even with an empty plaintext.
  EXPECT_FALSE(read_sealed_header(std::span(bytes).first(SEALED_OVERHEAD - 1)));
  // Kind 3 is one past region_update. The kind then goes back to 0, a known one, so that the last
  // refusal can only come from the wrong tag.
  bytes[1] = 3;
  EXPECT_FALSE(read_sealed_header(bytes));
  bytes[1] = 0;
  bytes[0] = 1;
  EXPECT_FALSE(read_sealed_header(bytes));
}

// What an attacker between the partners does to the second of three honest messages.
struct Attack {
  const char* name;
  // Takes the second message first, then the first. It is a plain function pointer, so the lambdas
  // in the table cannot capture anything.
  std::string (*change)(const std::string& second, const std::string& first);
  OpenRefusal expected;
};

// Works on its own copy, so the honest carrier stays usable. The position must lie inside the
// carrier and bit 0 is the lowest.
std::string flipped(std::string carrier, std::size_t at, int bit) {
  carrier[at] = static_cast<char>(carrier[at] ^ (1 << bit));
  return carrier;
}

class Attacks : public testing::TestWithParam<Attack> {};

TEST_P(Attacks, AreRefusedAndTheHonestMessagesStillOpen) {
  const Attack& attack = GetParam();
  Link link;
  const std::string first = link.viewer.seal(SealedKind::control, bytes_of(R"({"type":"clipboard_update"})"));
  const std::string second = link.viewer.seal(SealedKind::frame, bytes_of(std::string(100, '\x01')));
  const std::string third = link.viewer.seal(SealedKind::control, bytes_of("third"));
  EXPECT_FALSE(opened_text(link.host.open(bytes_of(first))).empty());
  // The host has opened counter 1 and the altered message was sealed with counter 2, so a stale
  // refusal means the altered counter is 1 or less.
  EXPECT_EQ(refusal_of(link.host.open(bytes_of(attack.change(second, first)))), attack.expected);
  EXPECT_EQ(link.host.last_opened(), 1u);
  // Counter 3 opens although 2 never did. It also shows that a refused carrier leaves the counter
  // alone: counter_raised claims 2 + 2^56, and recording that before the MAC is checked would make
  // this message stale.
  EXPECT_EQ(opened_text(link.host.open(bytes_of(third))), "third");
}

// Offset 110, tied to the 100-byte plaintext of the second message in the test above. Change one
// without the other and the ciphertext and MAC cases hit the wrong bytes.
const std::size_t MAC_AT = SEALED_HEADER_SIZE + 100;

// The expected values fix the order of the checks: header, then counter, then MAC. Flipping bit 1
// of byte 9 turns counter 2 into 0, which is stale although its MAC is wrong too; flipping byte 2
// raises the counter, so only the MAC refuses it.
INSTANTIATE_TEST_SUITE_P(
    Table, Attacks,
    testing::Values(
        Attack{"tag_bit", [](const std::string& s, const std::string&) { return flipped(s, 0, 1); }, OpenRefusal::malformed},
        Attack{"kind_frame_to_control", [](const std::string& s, const std::string&) { return flipped(s, 1, 0); },
               OpenRefusal::forged},
        Attack{"kind_unknown", [](const std::string& s, const std::string&) { return flipped(s, 1, 7); },
               OpenRefusal::malformed},
        Attack{"counter_raised", [](const std::string& s, const std::string&) { return flipped(s, 2, 0); },
               OpenRefusal::forged},
        Attack{"counter_lowered", [](const std::string& s, const std::string&) { return flipped(s, 9, 1); },
               OpenRefusal::stale},
        Attack{"ciphertext_first_bit", [](const std::string& s, const std::string&) { return flipped(s, 10, 0); },
               OpenRefusal::forged},
        Attack{"ciphertext_last_bit", [](const std::string& s, const std::string&) { return flipped(s, MAC_AT - 1, 7); },
               OpenRefusal::forged},
        Attack{"mac_first_bit", [](const std::string& s, const std::string&) { return flipped(s, MAC_AT, 3); },
               OpenRefusal::forged},
        Attack{"mac_last_bit", [](const std::string& s, const std::string&) { return flipped(s, s.size() - 1, 7); },
               OpenRefusal::forged},
        Attack{"truncated_by_one", [](const std::string& s, const std::string&) { return s.substr(0, s.size() - 1); },
               OpenRefusal::forged},
        Attack{"truncated_to_the_header", [](const std::string& s, const std::string&) { return s.substr(0, 25); },
               OpenRefusal::malformed},
        Attack{"ciphertext_cut_mac_kept",
               [](const std::string& s, const std::string&) { return s.substr(0, 50) + s.substr(MAC_AT); },
               OpenRefusal::forged},
        Attack{"byte_appended", [](const std::string& s, const std::string&) { return s + "x"; }, OpenRefusal::forged},
        Attack{"replay_of_the_first", [](const std::string&, const std::string& f) { return f; }, OpenRefusal::stale},
        Attack{"empty", [](const std::string&, const std::string&) { return std::string(); }, OpenRefusal::malformed}),
    [](const testing::TestParamInfo<Attack>& info) { return info.param.name; });

// One host takes every flip, so state left by any refusal would show in the honest message at the
// end. Its counter is 1: flipping the lowest counter bit gives 0, the other counter bits give
// larger values.
TEST(Attacks, EveryBitFlipAnywhereIsRefused) {
  Link link;
  const std::string honest = link.viewer.seal(SealedKind::region_update, bytes_of(std::string(40, '\x02')));
  for (std::size_t at = 0; at < honest.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      const auto result = link.host.open(bytes_of(flipped(honest, at, bit)));
      ASSERT_TRUE(std::holds_alternative<OpenRefusal>(result)) << "byte " << at << " bit " << bit;
    }
  }
  EXPECT_EQ(opened_text(link.host.open(bytes_of(honest))), std::string(40, '\x02'));
}

TEST(Attacks, ReorderedMessagesAreRefusedButGapsAreNot) {
  Link link;
  std::vector<std::string> sealed;
  // sealed[i] carries counter i + 1 and the text of that number.
  for (int i = 1; i <= 4; ++i) sealed.push_back(link.viewer.seal(SealedKind::frame, bytes_of(std::to_string(i))));
  EXPECT_EQ(opened_text(link.host.open(bytes_of(sealed[1]))), "2");  // the first was dropped on the way
  // Opening 2 has given up 1 for good: a counter must exceed the last opened one, and there is no
  // window for late arrivals.
  EXPECT_EQ(refusal_of(link.host.open(bytes_of(sealed[0]))), OpenRefusal::stale);
  EXPECT_EQ(opened_text(link.host.open(bytes_of(sealed[3]))), "4");
  EXPECT_EQ(refusal_of(link.host.open(bytes_of(sealed[2]))), OpenRefusal::stale);
}

// Counter 1 is new to all three receiving channels, so both refusals come from the key alone.
TEST(Attacks, AMessageSentBackToItsSenderOrUnderAnotherSessionDoesNotOpen) {
  Link link, other;
  const std::string sealed = link.viewer.seal(SealedKind::control, bytes_of("hello"));
  EXPECT_EQ(refusal_of(link.viewer.open(bytes_of(sealed))), OpenRefusal::forged);  // reflected
  EXPECT_EQ(refusal_of(other.host.open(bytes_of(sealed))), OpenRefusal::forged);   // another session's key
  EXPECT_EQ(opened_text(link.host.open(bytes_of(sealed))), "hello");
}

TEST(Attacks, BothDirectionsCountOnTheirOwn) {
  Link link;
  // The viewer has sent three messages, yet the host's first reply has counter 1 and opens: what a
  // channel has sent must not count toward what it has received.
  for (int i = 0; i < 3; ++i) link.viewer.seal(SealedKind::control, bytes_of("v"));
  const std::string reply = link.host.seal(SealedKind::control, bytes_of("h"));
  EXPECT_EQ(read_sealed_header(bytes_of(reply))->counter, 1u);
  EXPECT_EQ(opened_text(link.viewer.open(bytes_of(reply))), "h");
}

}  // namespace
}  // namespace zuva
