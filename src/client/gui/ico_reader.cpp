/*
 * Walks the directory of an icon file, turns each entry it can read into an IcoImage and keeps the
 * one with the most pixels. read_ico cuts out an entry's bytes and offers them first to
 * read_png_entry, then to read_bitmap_entry; when both return nullopt, the entry is skipped and
 * the walk goes on. A PNG entry is copied still encoded, with only its signature and header looked
 * at, while a bitmap entry is decoded to RGBA here, so one of `png` and `bitmap` is filled.
 */
#include "client/gui/ico_reader.hpp"

#include <algorithm>
#include <array>

namespace zuva {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t DIRECTORY_HEADER = 6;
constexpr std::size_t DIRECTORY_ENTRY = 16;
constexpr std::size_t BITMAP_INFO_HEADER = 40;
constexpr std::uint32_t UNCOMPRESSED_BITMAP = 0;
constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Callers check that `at` plus the width lies inside `bytes`.
std::uint16_t le16(Bytes bytes, std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); }
std::uint32_t le32(Bytes bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
std::uint32_t be32(Bytes bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | static_cast<std::uint32_t>(bytes[at + 3]);
}

// The cap also keeps the later casts to int and the buffer sizes small: at most 1024 x 1024 x 4
// bytes, 4 MiB, for the pixels.
bool usable_side(std::int64_t side) { return side >= 1 && side <= MAX_ICO_SIDE; }

std::optional<IcoImage> read_png_entry(Bytes entry) {
  // Signature, then the IHDR chunk: length, "IHDR", width, height (big-endian).
  if (entry.size() < 24 || !std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), entry.begin())) return std::nullopt;
  if (!std::equal(entry.begin() + 12, entry.begin() + 16, "IHDR")) return std::nullopt;
  const std::int64_t width = be32(entry, 16);
  const std::int64_t height = be32(entry, 20);
  if (!usable_side(width) || !usable_side(height)) return std::nullopt;
  IcoImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.png.assign(entry.begin(), entry.end());
  return image;
}

std::optional<IcoImage> read_bitmap_entry(Bytes entry) {
  if (entry.size() < BITMAP_INFO_HEADER) return std::nullopt;
  const std::uint32_t header_size = le32(entry, 0);
  // The bitmap's height counts the colour rows and the mask rows together.
  const std::int64_t width = static_cast<std::int32_t>(le32(entry, 4));
  // A 32-pixel icon stores 64 here. Read as signed, so that a negative height ends up below 1 and
  // usable_side refuses it.
  const std::int64_t height = static_cast<std::int32_t>(le32(entry, 8)) / 2;
  // Must come before the subtraction below: with a header longer than the entry, the unsigned
  // `entry.size() - header_size` would wrap to a huge number.
  if (header_size < BITMAP_INFO_HEADER || header_size > entry.size()) return std::nullopt;
  if (le16(entry, 14) != 32 || le32(entry, 16) != UNCOMPRESSED_BITMAP) return std::nullopt;
  if (!usable_side(width) || !usable_side(height)) return std::nullopt;

  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  const std::size_t colour_bytes = row_bytes * static_cast<std::size_t>(height);
  if (colour_bytes > entry.size() - header_size) return std::nullopt;
  const Bytes colour = entry.subspan(header_size, colour_bytes);
  // One bit per pixel, each row padded to 4 bytes: a width of 48 gives (48 + 31) / 32 * 4 = 8
  // bytes, of which 6 carry pixels.
  const std::size_t mask_row_bytes = (static_cast<std::size_t>(width) + 31) / 32 * 4;
  const std::size_t mask_bytes = mask_row_bytes * static_cast<std::size_t>(height);
  const Bytes after_colour = entry.subspan(header_size + colour_bytes);
  // A missing or cut-off mask does not refuse the entry; if the mask turns out to be needed, every
  // pixel becomes opaque.
  const bool has_mask = mask_bytes <= after_colour.size();

  IcoImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.bitmap = RgbaImage(image.width, image.height);
  bool any_alpha = false;
  for (int y = 0; y < image.height; ++y) {
    // Rows are stored bottom-up, pixels as B, G, R, A.
    const std::uint8_t* src = colour.data() + static_cast<std::size_t>(image.height - 1 - y) * row_bytes;
    std::uint8_t* dst = image.bitmap.row(y);
    for (int x = 0; x < image.width; ++x, src += 4, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = src[3];
      any_alpha = any_alpha || src[3] != 0;
    }
  }
  // One non-zero alpha byte anywhere means the alpha channel is real, and the mask is then
  // ignored.
  if (!any_alpha) {
    // Old-style icons leave the alpha bytes zero and mark transparency in the 1-bit mask only.
    for (int y = 0; y < image.height; ++y) {
      const std::uint8_t* mask = has_mask ? after_colour.data() + (image.height - 1 - y) * mask_row_bytes : nullptr;
      std::uint8_t* dst = image.bitmap.row(y);
      for (int x = 0; x < image.width; ++x) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5. A set
        // bit means transparent.
        const bool transparent = mask != nullptr && (mask[x / 8] >> (7 - x % 8) & 1) != 0;
        dst[x * 4 + 3] = transparent ? 0 : 255;
      }
    }
  }
  return image;
}

}  // namespace

std::optional<IcoImage> read_ico(std::span<const std::uint8_t> file) {
  if (file.size() < DIRECTORY_HEADER || le16(file, 0) != 0 || le16(file, 2) != 1) return std::nullopt;
  const std::size_t count = le16(file, 4);
  std::optional<IcoImage> best;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = DIRECTORY_HEADER + i * DIRECTORY_ENTRY;
    // Entries lie one after another, so once one runs past the end, all later ones do too.
    if (at + DIRECTORY_ENTRY > file.size()) break;
    const std::size_t size = le32(file, at + 8);
    const std::size_t offset = le32(file, at + 12);
    // Compared by subtraction, because offset + size could overflow where size_t has 32 bits.
    if (offset > file.size() || size > file.size() - offset) continue;
    const Bytes entry = file.subspan(offset, size);
    auto image = read_png_entry(entry);
    if (!image) image = read_bitmap_entry(entry);
    if (!image) continue;
    const auto pixels = [](const IcoImage& im) { return static_cast<long>(im.width) * im.height; };
    // Strictly greater, so among entries of equal size the first in the directory wins.
    if (!best || pixels(*image) > pixels(*best)) best = std::move(image);
  }
  return best;
}

}  // namespace zuva
