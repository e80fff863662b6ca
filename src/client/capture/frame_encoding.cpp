/*
 * Computes MD5 digests as hex text, recognises pixel formats the encoder can read without
 * conversion, and compresses pixels to JPEG through TurboJPEG. An encoder keeps its handle and
 * output buffer from one call to the next, so two threads must not share one.
 */
#include "client/capture/frame_encoding.hpp"

#include <openssl/evp.h>
#include <turbojpeg.h>

#include <stdexcept>
#include <string>

namespace zuva {

std::string md5_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 digest failed");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text(2 * length, '0');
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xaf becomes "af".
    text[2 * i] = HEX[digest[i] >> 4];
    text[2 * i + 1] = HEX[digest[i] & 0xf];
  }
  return text;
}

std::optional<PixelLayout> direct_layout(const PixelFormat& format) {
  if (format.bits_per_pixel != 32 || format.red_mask != 0xff0000 || format.green_mask != 0xff00 ||
      format.blue_mask != 0xff) {
    return std::nullopt;
  }
  // With red in 0xff0000, the low byte first puts blue, green, red, unused in memory; the high
  // byte first gives the reverse.
  return format.least_significant_byte_first ? PixelLayout::bgrx : PixelLayout::xrgb;
}

JpegEncoder::JpegEncoder() : _handle(tjInitCompress()) {
  if (!_handle) throw std::runtime_error("Cannot create JPEG encoder");
}

JpegEncoder::~JpegEncoder() {
  tjFree(_buffer);
  tjDestroy(_handle);
}

std::vector<std::uint8_t> JpegEncoder::encode(const PixelBuffer& pixels, JpegSettings settings) {
  const int subsampling = settings.full_chroma ? TJSAMP_444 : TJSAMP_420;
  const unsigned long needed = tjBufSize(pixels.width, pixels.height, subsampling);
  if (needed == static_cast<unsigned long>(-1)) throw std::runtime_error("Image too large for JPEG");
  // The buffer only grows, to the worst case for these dimensions and this subsampling.
  // TJFLAG_NOREALLOC below forbids the library to enlarge it, so it must suffice beforehand.
  if (needed > _capacity) {
    tjFree(_buffer);
    _buffer = tjAlloc(static_cast<int>(needed));
    // Zero after a failed allocation, so that the next call allocates again.
    _capacity = _buffer ? needed : 0;
    if (!_buffer) throw std::runtime_error("Out of memory for the JPEG buffer");
  }
  // Goes in as the buffer's capacity and comes back as the JPEG's length.
  unsigned long size = _capacity;
  const int format = pixels.layout == PixelLayout::bgrx ? TJPF_BGRX : TJPF_XRGB;
  if (tjCompress2(_handle, pixels.data, pixels.width, pixels.pitch, pixels.height, format, &_buffer, &size,
                  subsampling, settings.quality, TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0) {
    throw std::runtime_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(_handle));
  }
  return {_buffer, _buffer + size};
}

}  // namespace zuva
