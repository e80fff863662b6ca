// JPEG to opaque RGBA with TurboJPEG. One decoder per thread at a time (the GUI thread's viewer
// holds one); not shareable between threads.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "client/gui/rgba_image.hpp"

namespace zuva {

// Frames beyond these are refused before any pixel buffer is allocated.
inline constexpr int MAX_JPEG_SIDE = 16384;
inline constexpr long long MAX_JPEG_PIXELS = 64LL * 1024 * 1024;

// An image's size in pixels.
struct PixelSize {
  int width = 0;
  int height = 0;
};

class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // The size the JPEG's header gives, read without decoding. Throws std::runtime_error when the
  // header cannot be read.
  PixelSize read_size(std::span<const std::uint8_t> jpeg);
  // Decodes into `image`, reusing its storage and giving back what a much larger earlier image
  // left over; every alpha byte is 255. Throws std::runtime_error for corrupt or truncated data and
  // for images over the limits or wider or higher than `largest`, these before any allocation;
  // `image` is then unspecified.
  void decode(std::span<const std::uint8_t> jpeg, RgbaImage& image, PixelSize largest = {MAX_JPEG_SIDE, MAX_JPEG_SIDE});

 private:
  [[noreturn]] void _fail(const std::string& message);

  void* _handle;
};

}  // namespace zuva
