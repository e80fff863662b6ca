// The pure parts of the extensions and limits: feature tokens, binary message shapes, frame_ack,
// the log throttle and the request limiter with a clock of the test's own.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "relay/features.hpp"
#include "relay/log_throttle.hpp"
#include "relay/message_checks.hpp"
#include "shared/region_update.hpp"
#include "relay/peers.hpp"
#include "relay/request_limiter.hpp"

namespace zuva {
namespace {

struct Tokens {
  const char* header;
  const char* parsed;  // as the relay writes its header
};

class FeatureTokens : public testing::TestWithParam<Tokens> {};

// Parsing the header and writing it again shows what was understood, in the relay's own order.
TEST_P(FeatureTokens, AreCommaSeparatedCaseSensitiveAndUnknownOnesIgnored) {
  EXPECT_EQ(FeatureSet::parse(GetParam().header).header_value(), GetParam().parsed) << GetParam().header;
}

// Names must match whole and in case, so input2x and INPUT2 are unknown. The comma is the
// separator: input2 regions, with just a space between, is one unknown token and yields nothing.
INSTANTIATE_TEST_SUITE_P(Table, FeatureTokens,
                         testing::Values(Tokens{"", ""}, Tokens{"input2", "input2"},
                                         Tokens{"presence, input2", "input2, presence"},
                                         Tokens{" regions\t,presence ", "regions, presence"},
                                         Tokens{"Regions, INPUT2", ""}, Tokens{"input2x, xregions", ""},
                                         Tokens{",,,input2,,", "input2"}, Tokens{"e2e, regions, later", "regions, e2e"},
                                         Tokens{"input2 regions", ""}));

// An empty set alone would not tell the two cases apart, so made records whether the header was
// there.
TEST(FeatureTokens, AnAnnouncementWithoutTheHeaderIsNoneAndAnEmptyOneIsMade) {
  EXPECT_FALSE(announcement_of(std::nullopt).made);
  const Announcement empty = announcement_of(std::string_view(""));
  EXPECT_TRUE(empty.made);
  EXPECT_TRUE(empty.features.tokens().empty());
}

struct Shape {
  const char* name;
  std::string bytes;
  BinaryKind kind;
};

class BinaryShapes : public testing::TestWithParam<Shape> {};

TEST_P(BinaryShapes, Table) {
  const std::string& bytes = GetParam().bytes;
  EXPECT_EQ(classify_binary({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}), GetParam().kind);
}

// A region update with one rectangle given field by field: x, y, width, height, data length, and
// the number of data bytes actually there.
std::string one_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                     std::uint32_t length, std::size_t present) {
  // The header is taken from an update that announces one rectangle; what follows it is cut off
  // and replaced by the given fields.
  std::string bytes = test::region_bytes(1, 1, 0).substr(0, REGION_HEADER_SIZE);
  for (const std::uint32_t field : {x, y, width, height, length}) {
    // Highest byte first: 639 is 0x27F and becomes 00 00 02 7F.
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((field >> shift) & 0xFF);
  }
  // The length field and the bytes present are separate, so a row can claim more data than
  // follows.
  return bytes + std::string(present, 'j');
}

using K = BinaryKind;
// A frame needs at least 9 bytes; 8 are malformed. The updates describe an image of 640 by 480, so
// x 639 with width 1 ends at 640 and fits, while width 2 ends at 641 and does not. In
// rect_wrapping_around, 0xFFFFFFFF + 2 is 1 in 32 bits, which would look inside the image if the
// sum wrapped.
INSTANTIATE_TEST_SUITE_P(
    Table, BinaryShapes,
    testing::Values(Shape{"empty", "", K::malformed}, Shape{"tag_1_short", "\x01\x00\x00", K::malformed},
                    Shape{"tag_1_eight", test::frame_bytes(0, 0).substr(0, 8), K::malformed},
                    Shape{"tag_1_nine", test::frame_bytes(0, 0), K::frame},
                    Shape{"tag_1_jpeg", test::frame_bytes(50, 3), K::frame},
                    Shape{"tag_2_one_rect", test::region_bytes(9), K::region_update},
                    Shape{"tag_2_many_rects", test::region_bytes(9, 300, 2), K::region_update},
                    Shape{"tag_2_header_only", test::region_bytes(9).substr(0, REGION_HEADER_SIZE), K::malformed},
                    Shape{"tag_2_short_header", test::region_bytes(9).substr(0, 14), K::malformed},
                    Shape{"tag_2_no_rects", test::region_bytes(9, 0), K::malformed},
                    Shape{"tag_2_too_many_rects", test::region_bytes(9, 1025, 0), K::malformed},
                    Shape{"tag_2_data_cut", test::region_bytes(9, 2).substr(0, 60), K::malformed},
                    Shape{"tag_2_trailing_byte", test::region_bytes(9) + "x", K::malformed},
                    Shape{"rect_at_the_edge", one_rect(639, 479, 1, 1, 2, 2), K::region_update},
                    Shape{"rect_past_the_width", one_rect(639, 0, 2, 1, 2, 2), K::malformed},
                    Shape{"rect_past_the_height", one_rect(0, 0, 1, 481, 2, 2), K::malformed},
                    Shape{"rect_wrapping_around", one_rect(0xFFFFFFFF, 0, 2, 1, 2, 2), K::malformed},
                    Shape{"rect_empty", one_rect(0, 0, 0, 1, 2, 2), K::malformed},
                    Shape{"length_past_the_end", one_rect(0, 0, 1, 1, 0xFFFFFFFF, 2), K::malformed},
                    Shape{"tag_3", std::string(30, '\x03'), K::malformed}),
    [](const testing::TestParamInfo<Shape>& info) { return info.param.name; });

struct Ack {
  const char* payload;
  bool well_formed;
};

class FrameAcks : public testing::TestWithParam<Ack> {};

TEST_P(FrameAcks, Table) {
  EXPECT_EQ(is_well_formed_frame_ack(boost::json::parse(GetParam().payload)), GetParam().well_formed)
      << GetParam().payload;
}

// seq must be a whole number that fits 32 unsigned bits: 4294967295 is the largest, 4294967296 is
// one too many.
INSTANTIATE_TEST_SUITE_P(Table, FrameAcks,
                         testing::Values(Ack{R"({"seq": 0})", true}, Ack{R"({"seq": 4294967295})", true},
                                         Ack{R"({"seq": 4294967296})", false}, Ack{R"({"seq": -1})", false},
                                         Ack{R"({"seq": 1.5})", false}, Ack{R"({"seq": "1"})", false},
                                         Ack{R"({})", false}, Ack{R"([1])", false}));

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// admit returns how many events the line to be logged stands for, or 0 when nothing is to be
// logged. Cause and sender together form the key.
TEST(LogThrottle, OneLinePerCauseAndSenderPerWindowThenTheCount) {
  LogThrottle throttle(milliseconds(1000));
  // The times are made up, so the test needs no waiting. Starting an hour after the clock's epoch
  // leaves room to look back a window without going below zero.
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(throttle.admit("binary", "111111111", t0), 1u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(throttle.admit("binary", "111111111", t0 + milliseconds(10 * i)), 0u);
  EXPECT_EQ(throttle.admit("malformed", "111111111", t0), 1u);  // another cause
  EXPECT_EQ(throttle.admit("binary", "222222222", t0), 1u);     // another sender
  EXPECT_EQ(throttle.admit("binary", "111111111", t0 + milliseconds(999)), 0u);
  // The window ends at exactly 1000 ms, not after it. The six are the five calls of the loop and
  // the one at 999 ms.
  EXPECT_EQ(throttle.admit("binary", "111111111", t0 + milliseconds(1000)), 7u);  // six held back and this one
  EXPECT_EQ(throttle.admit("binary", "111111111", t0 + milliseconds(1500)), 0u);
}

// Each round brings 1000 senders not seen before and comes 2000 ms after the last, when the
// windows of that round are over. 20,000 senders pass in all, so the bound of 2048 holds only if
// expired entries are removed.
TEST(LogThrottle, ManySendersDoNotGrowItBeyondOneWindow) {
  LogThrottle throttle(milliseconds(1000));
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 1000; ++i) {
      EXPECT_EQ(throttle.admit("x", std::to_string(round * 1000 + i), t0 + milliseconds(2000 * round)), 1u);
    }
    EXPECT_LE(throttle.entries(), 2048u);
  }
}

// A refused request does not count: if those at 500 and 999 ms did, the one at 1000 ms would find
// the window full.
TEST(RequestLimiter, AllowsTheLimitPerKeyInASlidingWindow) {
  RequestLimiter limiter(3, milliseconds(1000));
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow("10.0.0.1", t0 + milliseconds(100 * i)));
  EXPECT_FALSE(limiter.allow("10.0.0.1", t0 + milliseconds(500)));
  EXPECT_TRUE(limiter.allow("10.0.0.2", t0 + milliseconds(500)));
  EXPECT_FALSE(limiter.allow("10.0.0.1", t0 + milliseconds(999)));
  EXPECT_TRUE(limiter.allow("10.0.0.1", t0 + milliseconds(1000)));  // the first one left the window
  // The window now holds the requests of 100, 200 and 1000 ms, which is the limit again.
  EXPECT_FALSE(limiter.allow("10.0.0.1", t0 + milliseconds(1050)));
  // The request of 100 ms is exactly 1000 ms old and no longer counts.
  EXPECT_TRUE(limiter.allow("10.0.0.1", t0 + milliseconds(1100)));
}

}  // namespace
}  // namespace zuva
