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

class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Decodes into `image`, reusing its storage; every alpha byte is 255. Throws std::runtime_error
  // for corrupt or truncated data and for images over the limits; `image` is then unspecified.
  void decode(std::span<const std::uint8_t> jpeg, RgbaImage& image);

 private:
  [[noreturn]] void _fail(const std::string& message);

  void* _handle;
};

}  // namespace zuva
