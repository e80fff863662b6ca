/*
 * Skips grabs whose bytes have the same MD5 digest as the last remembered frame, and encodes the
 * others. Comparing and remembering are separate steps, so a caller can do work that may fail
 * between them.
 */
#include "client/capture/change_detection.hpp"

#include <utility>


namespace zuva {

std::optional<std::string> ChangeDetector::digest_if_changed(std::span<const std::uint8_t> pixels) const {
  std::string digest = md5_hex(pixels);
  if (digest == _last_frame_hash) return std::nullopt;
  return digest;
}

void ChangeDetector::remember(std::string digest) { _last_frame_hash = std::move(digest); }

void ChangeDetector::reset() { _last_frame_hash.clear(); }

bool ChangeDetector::has_frame() const { return !_last_frame_hash.empty(); }

std::optional<FrameMessage> frame_if_changed(ChangeDetector& changes, JpegEncoder& encoder,
                                             std::span<const std::uint8_t> raw, const PixelBuffer& pixels) {
  auto digest = changes.digest_if_changed(raw);
  if (!digest) return std::nullopt;
  FrameMessage frame;
  frame.width = static_cast<std::uint32_t>(pixels.width);
  frame.height = static_cast<std::uint32_t>(pixels.height);
  frame.jpeg_data = encoder.encode(pixels);
  // Remembered only once the encoding has succeeded: if it throws, the old digest stands and the
  // same pixels still count as changed.
  changes.remember(std::move(*digest));
  return frame;
}

}  // namespace zuva
