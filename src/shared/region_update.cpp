/*
 * Writes and reads region updates as bytes: a 15-byte header, then for each rectangle a 20-byte
 * header directly followed by its JPEG, all integers big-endian. The decoder walks the buffer with
 * one offset, checks the room before it reads, and gives nothing at the first violation. Writer
 * and reader must keep the same field order and sizes.
 */
#include "shared/region_update.hpp"

namespace zuva {
namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The caller must have checked that four bytes exist at this offset. Each byte is widened before
// its shift so that the top one does not land in a sign bit.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// The 64-bit sum cannot wrap for 32-bit fields: x = 4294967295 with width 2 gives 4294967297 and
// is refused, where a 32-bit sum would give 1.
bool fits(std::uint64_t start, std::uint64_t size, std::uint64_t limit) {
  return size > 0 && start + size <= limit;
}

}  // namespace

std::vector<std::uint8_t> RegionUpdate::to_bytes() const {
  std::size_t total = REGION_HEADER_SIZE;
  for (const auto& rect : rects) total += REGION_RECT_HEADER_SIZE + rect.jpeg_data.size();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(total);
  bytes.push_back(REGION_UPDATE_TAG);
  put_u32(bytes, sequence);
  put_u32(bytes, screen_width);
  put_u32(bytes, screen_height);
  bytes.push_back(static_cast<std::uint8_t>(rects.size() >> 8));
  bytes.push_back(static_cast<std::uint8_t>(rects.size()));
  for (const auto& rect : rects) {
    for (const std::uint32_t field : {rect.x, rect.y, rect.width, rect.height}) put_u32(bytes, field);
    put_u32(bytes, static_cast<std::uint32_t>(rect.jpeg_data.size()));
    bytes.insert(bytes.end(), rect.jpeg_data.begin(), rect.jpeg_data.end());
  }
  return bytes;
}

std::optional<RegionUpdate> decode_region_update(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < REGION_HEADER_SIZE || bytes[0] != REGION_UPDATE_TAG) return std::nullopt;
  RegionUpdate update;
  update.sequence = read_u32(bytes, 1);
  update.screen_width = read_u32(bytes, 5);
  update.screen_height = read_u32(bytes, 9);
  // With start 0 this is a range check: sides from 1 to 16384 pass.
  if (!fits(0, update.screen_width, MAX_REGION_SCREEN_SIDE) || !fits(0, update.screen_height, MAX_REGION_SCREEN_SIDE)) {
    return std::nullopt;
  }
  // High byte first, as to_bytes writes it: 1 and 44 give 256 + 44 = 300 rectangles.
  const std::size_t count = (std::size_t{bytes[13]} << 8) | bytes[14];
  if (count == 0 || count > MAX_REGION_RECTS) return std::nullopt;
  update.rects.reserve(count);
  std::size_t at = REGION_HEADER_SIZE;
  for (std::size_t i = 0; i < count; ++i) {
    // The offset never passes the end, so this subtraction cannot wrap below zero.
    if (bytes.size() - at < REGION_RECT_HEADER_SIZE) return std::nullopt;
    RegionRect rect;
    rect.x = read_u32(bytes, at);
    rect.y = read_u32(bytes, at + 4);
    rect.width = read_u32(bytes, at + 8);
    rect.height = read_u32(bytes, at + 12);
    const std::size_t length = read_u32(bytes, at + 16);
    at += REGION_RECT_HEADER_SIZE;
    if (!fits(rect.x, rect.width, update.screen_width) || !fits(rect.y, rect.height, update.screen_height)) {
      return std::nullopt;
    }
    // Comparing with the bytes left, before the copy, keeps a huge declared length from causing a
    // large allocation or a read past the end.
    if (length == 0 || bytes.size() - at < length) return std::nullopt;
    rect.jpeg_data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    update.rects.push_back(std::move(rect));
  }
  if (at != bytes.size()) return std::nullopt;
  return update;
}

}  // namespace zuva
