// The tag-2 region update: its byte layout, and a table of malformed messages that must all decode
// to nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shared/models.hpp"
#include "shared/region_update.hpp"

namespace zuva {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The valid message the other tests start from, 58 bytes once packed. Its second rect ends exactly
// at the screen's corner, 600 + 40 = 640 and 470 + 10 = 480, so moving it by one pixel makes it
// invalid.
RegionUpdate two_rects() {
  return {7, 640, 480, {{0, 0, 16, 8, {0xAA, 0xBB}}, {600, 470, 40, 10, {0xCC}}}};
}

// Overwrites four bytes in place, most significant first, to match the layout. The caller must
// leave room for them: at + 3 has to be a valid index.
void set_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

TEST(RegionUpdate, LayoutIsBigEndianHeaderThenEachRectWithItsLength) {
  const Bytes bytes = two_rects().to_bytes();
  const Bytes expected{2,    0, 0, 0, 7,    0, 0, 2, 0x80, 0, 0, 1, 0xE0, 0, 2,  // tag, seq, 640, 480, count
                       0,    0, 0, 0, 0,    0, 0, 0, 0,    0, 0, 16, 0, 0, 0, 8, 0, 0, 0, 2, 0xAA, 0xBB,
                       0,    0, 2, 0x58, 0, 0, 1, 0xD6, 0, 0, 0, 40, 0, 0, 0, 10, 0, 0, 0, 1, 0xCC};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(decode_region_update(bytes), two_rects());
  // Tag 2 is binary too, but the function answers for tag 1 alone.
  EXPECT_FALSE(is_binary_message(bytes)) << "a base reader never takes tag 2 for a frame";
}

TEST(RegionUpdate, RectsTouchingTheScreenEdgesAndTheLimitsDecode) {
  // The rect is as wide as the widest screen allowed, so x + width equals the limit and must still
  // pass. The height of 1 matches the screen's single row.
  RegionUpdate full{UINT32_MAX, MAX_REGION_SCREEN_SIDE, 1, {{0, 0, MAX_REGION_SCREEN_SIDE, 1, {1}}}};
  EXPECT_EQ(decode_region_update(full.to_bytes()), full);
  RegionUpdate many{1, 64, 64, {}};
  // Lays one-pixel rects out row by row on the 64 by 64 screen, so that rect 65 lands at x 1, y 1
  // and none leaves the screen.
  for (std::uint32_t i = 0; i < MAX_REGION_RECTS; ++i) many.rects.push_back({i % 64, i / 64, 1, 1, {9}});
  EXPECT_EQ(decode_region_update(many.to_bytes()), many);
}

TEST(RegionUpdate, MalformedMessagesDecodeToNothing) {
  struct Case {
    std::string name;
    // Makes one edit to a valid message, so a case fails for the reason it names. Where x becomes
    // 0xFFFFFFF0, adding the width of 40 in 32 bits would wrap to 24 and seem to fit. The rect
    // without data also loses its two data bytes, which leaves the following rect where a decoder
    // would look for it.
    std::function<void(Bytes&)> spoil;
  };
  // Offsets into two_rects(): the first rect's header at 15, its data at 35; the second's header at 37.
  const std::vector<Case> cases{
      {"empty", [](Bytes& b) { b.clear(); }},
      {"frame tag", [](Bytes& b) { b[0] = 1; }},
      {"unknown tag", [](Bytes& b) { b[0] = 3; }},
      {"header cut short", [](Bytes& b) { b.resize(14); }},
      {"zero screen width", [](Bytes& b) { set_u32(b, 5, 0); }},
      {"zero screen height", [](Bytes& b) { set_u32(b, 9, 0); }},
      {"huge screen", [](Bytes& b) { set_u32(b, 5, MAX_REGION_SCREEN_SIDE + 1); }},
      {"screen smaller than a rect", [](Bytes& b) { set_u32(b, 9, 479); }},
      {"no rects", [](Bytes& b) { b[13] = 0, b[14] = 0; }},
      {"too many rects", [](Bytes& b) { b[13] = 0x04, b[14] = 0x01; }},
      {"count above the rects present", [](Bytes& b) { b[14] = 3; }},
      {"count below the rects present", [](Bytes& b) { b[14] = 1; }},
      {"rect of zero width", [](Bytes& b) { set_u32(b, 23, 0); }},
      {"rect of zero height", [](Bytes& b) { set_u32(b, 27, 0); }},
      {"rect past the right edge", [](Bytes& b) { set_u32(b, 37, 601); }},
      {"rect past the bottom edge", [](Bytes& b) { set_u32(b, 41, 471); }},
      {"x + width wrapping around", [](Bytes& b) { set_u32(b, 37, 0xFFFFFFF0u); }},
      {"huge rect", [](Bytes& b) { set_u32(b, 23, 0xFFFFFFFFu); }},
      {"rect header cut short", [](Bytes& b) { b.resize(50); }},
      {"data cut short", [](Bytes& b) { b.pop_back(); }},
      {"data length beyond the message", [](Bytes& b) { set_u32(b, 31, 0xFFFFFFFFu); }},
      {"rect without data", [](Bytes& b) { set_u32(b, 31, 0), b.erase(b.begin() + 35, b.begin() + 37); }},
      {"trailing bytes", [](Bytes& b) { b.push_back(0); }},
  };
  for (const auto& c : cases) {
    // Packed anew for each case, as spoil changes the bytes in place.
    Bytes bytes = two_rects().to_bytes();
    c.spoil(bytes);
    EXPECT_FALSE(decode_region_update(bytes)) << c.name;
  }
}

}  // namespace
}  // namespace zuva
