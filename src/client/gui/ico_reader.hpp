// Reading the largest image out of an ICO file (PNG entries and 32-bit BMP entries). Pure
// function; any thread. Every size and offset in the file is checked against the file's real
// length before it is used, so a truncated or lying file yields no image, never an out-of-bounds
// read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "client/gui/rgba_image.hpp"

namespace zuva {

// Entries claiming more than this many pixels a side are skipped.
inline constexpr int MAX_ICO_SIDE = 1024;

struct IcoImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> png;  // the entry's PNG file, when it is stored as PNG
  RgbaImage bitmap;               // the decoded pixels, when it is stored as a bitmap
};

// The largest usable entry (by the size its own header gives), or nullopt when there is none.
std::optional<IcoImage> read_ico(std::span<const std::uint8_t> file);

}  // namespace zuva
