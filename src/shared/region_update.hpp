// Binary tag 2 of the regions extension: one update of changed rectangles, each with its own JPEG,
// applying on top of the picture the previous messages built. Plain values and functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zuva {

inline constexpr std::uint8_t REGION_UPDATE_TAG = 2;
inline constexpr std::size_t REGION_HEADER_SIZE = 15;
inline constexpr std::size_t REGION_RECT_HEADER_SIZE = 20;
inline constexpr std::size_t MAX_REGION_RECTS = 1024;
// Screens beyond this side are refused, like the viewer's JPEG limit.
inline constexpr std::uint32_t MAX_REGION_SCREEN_SIDE = 16384;

struct RegionRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> jpeg_data;  // a complete JPEG of exactly width x height

  bool operator==(const RegionRect&) const = default;
};

struct RegionUpdate {
  std::uint32_t sequence = 0;
  std::uint32_t screen_width = 0;  // the full picture the rectangles apply to
  std::uint32_t screen_height = 0;
  std::vector<RegionRect> rects;

  bool operator==(const RegionUpdate&) const = default;
  std::vector<std::uint8_t> to_bytes() const;
};

// The update held by one binary message, or nothing for any message that is not a well-formed tag-2
// update: another tag, truncated or trailing bytes, a screen of zero or more than
// MAX_REGION_SCREEN_SIDE, no rectangle or more than MAX_REGION_RECTS, a rectangle of zero size or
// reaching outside the screen, or one without JPEG data.
std::optional<RegionUpdate> decode_region_update(std::span<const std::uint8_t> bytes);

}  // namespace zuva
