// Builds ICO files for tests: 32-bit bitmap entries with an optional mask, PNG entries, and the
// directory in front of them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace zuva::test {

using Pixel = std::array<std::uint8_t, 4>;  // R, G, B, A

struct IcoEntry {
  std::uint32_t width = 0, height = 0;  // what the directory claims
  std::vector<std::uint8_t> data;
};

inline void append16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  append16(out, v & 0xffff);
  append16(out, v >> 16);
}
inline void append32_big_endian(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A pattern in which every pixel differs from its neighbours; never fully transparent.
inline Pixel pattern(int x, int y) {
  return {static_cast<std::uint8_t>(x * 40 + 5), static_cast<std::uint8_t>(y * 50 + 7), static_cast<std::uint8_t>(x + y),
          static_cast<std::uint8_t>(255 - x)};
}

inline IcoEntry bitmap_entry(int width, int height, const std::function<Pixel(int, int)>& colour,
                             const std::function<bool(int, int)>& masked_out = {}) {
  IcoEntry entry{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  auto& out = entry.data;
  append32(out, 40);
  append32(out, static_cast<std::uint32_t>(width));
  append32(out, static_cast<std::uint32_t>(height * 2));  // colour rows and mask rows
  append16(out, 1);
  append16(out, 32);
  for (int i = 0; i < 6; ++i) append32(out, 0);  // BI_RGB, sizes, resolution, palette
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const Pixel p = colour(x, y);
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  const int mask_row = (width + 31) / 32 * 4;
  for (int y = height - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(mask_row), 0);
    for (int x = 0; x < width; ++x) {
      if (masked_out && masked_out(x, y)) row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return entry;
}

// The start of a PNG: signature and an IHDR chunk with the given size, then IEND. Enough for the
// reader, which leaves decoding to Tk.
inline IcoEntry png_entry(std::uint32_t width, std::uint32_t height) {
  IcoEntry entry{width, height, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}};
  auto& out = entry.data;
  append32_big_endian(out, 13);
  out.insert(out.end(), {'I', 'H', 'D', 'R'});
  append32_big_endian(out, width);
  append32_big_endian(out, height);
  out.insert(out.end(), {8, 6, 0, 0, 0});
  append32_big_endian(out, 0);  // CRC, not checked by the reader
  append32_big_endian(out, 0);
  out.insert(out.end(), {'I', 'E', 'N', 'D'});
  append32_big_endian(out, 0xae426082);
  return entry;
}

inline std::vector<std::uint8_t> ico_file(const std::vector<IcoEntry>& entries) {
  std::vector<std::uint8_t> out;
  append16(out, 0);
  append16(out, 1);
  append16(out, static_cast<std::uint32_t>(entries.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  for (const auto& e : entries) {
    out.push_back(static_cast<std::uint8_t>(e.width >= 256 ? 0 : e.width));
    out.push_back(static_cast<std::uint8_t>(e.height >= 256 ? 0 : e.height));
    out.push_back(0);
    out.push_back(0);
    append16(out, 1);
    append16(out, 32);
    append32(out, static_cast<std::uint32_t>(e.data.size()));
    append32(out, offset);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  for (const auto& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

}  // namespace zuva::test
