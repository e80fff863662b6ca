// Digest and JPEG encoding of captured pixels, independent of the windowing system.
// A JpegEncoder belongs to one thread at a time (the network thread during a host session).
#pragma once

#include <cstdint>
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
// down. Throws std::runtime_error for every other format.
PixelLayout pixel_layout(const PixelFormat& format);

struct PixelBuffer {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;  // bytes from one row to the next
  PixelLayout layout = PixelLayout::bgrx;
};

// Encodes 32-bit pixels straight from the capture buffer (no RGB copy): 4:2:0, JPEG_QUALITY.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Throws std::runtime_error when the encoder fails.
  std::vector<std::uint8_t> encode(const PixelBuffer& pixels);

 private:
  void* _handle = nullptr;
  unsigned char* _buffer = nullptr;  // reused between frames of the same size
  unsigned long _capacity = 0;
};

}  // namespace zuva
