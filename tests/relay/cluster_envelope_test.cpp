// What relay nodes tell each other: every kind comes back as it went, binary data included, and
// bytes that are not an envelope are refused rather than read past their end.
#include <gtest/gtest.h>

#include <string>

#include "relay/cluster_envelope.hpp"

namespace zuva {
namespace {

void expect_same(const Envelope& a, const Envelope& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.client, b.client);
  EXPECT_EQ(a.node, b.node);
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.remote, b.remote);
  EXPECT_EQ(a.features, b.features);
  EXPECT_EQ(a.data, b.data);
}

TEST(ClusterEnvelope, EveryKindComesBackAsItWent) {
  const std::string frame = std::string("\x01\x00\x00\x00\xff", 5) + std::string(70'000, '\x7f');
  const Envelope envelopes[] = {
      {EnvelopeKind::visit, ENVELOPE_ANNOUNCED, 7, "node-1", "123456789", "10.0.0.5:41000", "regions,presence",
       R"({"type":"connect_request","payload":{"target_id":"987654321"}})"},
      {EnvelopeKind::text, 0, 0xfedcba9876543210ull, "n", {}, {}, {}, R"({"type":"disconnect"})"},
      {EnvelopeKind::binary, 0, 42, "n", {}, {}, {}, frame},
      {EnvelopeKind::left, 0, 42, "n", {}, {}, {}, {}},
      {EnvelopeKind::deliver, ENVELOPE_FRAME, 9, "node_2", {}, {}, {}, frame},
      {EnvelopeKind::close, ENVELOPE_GRACEFUL, 9, "node_2", {}, {}, {}, {}},
  };
  for (const Envelope& envelope : envelopes) {
    const auto decoded = decode_envelope(encode_envelope(envelope));
    ASSERT_TRUE(decoded) << static_cast<int>(envelope.kind);
    expect_same(*decoded, envelope);
  }
}

TEST(ClusterEnvelope, BytesThatAreNoEnvelopeAreRefused) {
  const std::string whole =
      encode_envelope({EnvelopeKind::visit, 0, 1, "node", "123456789", "127.0.0.1:1", "", "{}"});
  // Cut inside the header or inside the strings the lengths announce.
  for (const std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{25}, std::size_t{27}, std::size_t{35}}) {
    EXPECT_FALSE(decode_envelope(std::string_view(whole).substr(0, size))) << size;
  }
  std::string unknown_kind = whole;
  unknown_kind[0] = '\x09';
  EXPECT_FALSE(decode_envelope(unknown_kind));
  std::string huge_length = whole;
  huge_length[10] = '\xff';  // the node name's length
  EXPECT_FALSE(decode_envelope(huge_length));
}

}  // namespace
}  // namespace zuva
