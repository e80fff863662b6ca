#include "client/gui/jpeg_decoder.hpp"

#include <stdexcept>
#include <string>

#include <turbojpeg.h>

namespace zuva {

namespace {

void* new_handle() {
  void* handle = tjInitDecompress();
  if (handle == nullptr) throw std::runtime_error(std::string("JPEG decoder could not start: ") + tjGetErrorStr2(nullptr));
  return handle;
}

}  // namespace

JpegDecoder::JpegDecoder() : _handle(new_handle()) {}

JpegDecoder::~JpegDecoder() { tjDestroy(_handle); }

void JpegDecoder::_fail(const std::string& message) {
  // Some failures leave TurboJPEG's state unusable for the next image: start afresh.
  void* fresh = new_handle();
  tjDestroy(_handle);
  _handle = fresh;
  throw std::runtime_error(message);
}

PixelSize JpegDecoder::read_size(std::span<const std::uint8_t> jpeg) {
  if (jpeg.empty()) throw std::runtime_error("JPEG data is empty");
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(_handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling,
                          &colorspace) != 0) {
    _fail(std::string("JPEG header unreadable: ") + tjGetErrorStr2(_handle));
  }
  return {width, height};
}

void JpegDecoder::decode(std::span<const std::uint8_t> jpeg, RgbaImage& image, PixelSize largest) {
  const auto [width, height] = read_size(jpeg);
  if (width <= 0 || height <= 0 || width > MAX_JPEG_SIDE || height > MAX_JPEG_SIDE ||
      static_cast<long long>(width) * height > MAX_JPEG_PIXELS || width > largest.width || height > largest.height) {
    _fail("JPEG size refused: " + std::to_string(width) + "x" + std::to_string(height));
  }
  image.width = width;
  image.height = height;
  const auto bytes = static_cast<std::size_t>(width) * height * 4;
  image.pixels.resize(bytes);
  // One large picture must not keep its memory for every small one after it.
  if (image.pixels.capacity() > 2 * bytes) image.pixels.shrink_to_fit();
  // Straight to RGBA, the photo's own layout, so no conversion follows. A warning (such as a
  // truncated stream) stops the decode: a half-drawn frame is as bad as a corrupt one.
  if (tjDecompress2(_handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), image.pixels.data(), width,
                    width * 4, height, TJPF_RGBA, TJFLAG_STOPONWARNING) != 0) {
    _fail(std::string("JPEG data corrupt: ") + tjGetErrorStr2(_handle));
  }
}

}  // namespace zuva
