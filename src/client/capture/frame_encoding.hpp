// Digest and JPEG encoding of captured pixels, independent of the windowing system.
// A JpegEncoder belongs to one thread at a time (the network thread during a host session).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zuva {

inline constexpr int JPEG_QUALITY = 50;

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string md5_hex(std::span<const std::uint8_t> bytes);

// Byte order of a 32-bit pixel in memory.
enum class PixelLayout { bgrx, xrgb };

struct PixelFormat {
  int bits_per_pixel = 0;
  unsigned long red_mask = 0, green_mask = 0, blue_mask = 0;  // within the pixel as a number
  bool least_significant_byte_first = true;
};

// The layout of 32-bit pixels with 8-bit channels red, green, blue from the most significant byte
// down, which the encoder takes as they are; nothing for every other format (see pixel_conversion).
std::optional<PixelLayout> direct_layout(const PixelFormat& format);

struct PixelBuffer {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;  // bytes from one row to the next
  PixelLayout layout = PixelLayout::bgrx;
};

struct JpegSettings {
  int quality = JPEG_QUALITY;
  bool full_chroma = false;  // 4:4:4 instead of 4:2:0: coloured text keeps its edges
};
// Regions that keep changing go fast and small; a region that stopped changing is sent once more,
// sharp.
inline constexpr JpegSettings MOVING_JPEG{60, false};
inline constexpr JpegSettings REFRESH_JPEG{92, true};

// Encodes 32-bit pixels straight from the capture buffer (no RGB copy).
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Throws std::runtime_error when the encoder fails.
  std::vector<std::uint8_t> encode(const PixelBuffer& pixels, JpegSettings settings = {});

 private:
  void* _handle = nullptr;
  unsigned char* _buffer = nullptr;  // reused between images no larger than the last
  unsigned long _capacity = 0;
};

}  // namespace zuva
