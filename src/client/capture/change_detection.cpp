#include "client/capture/change_detection.hpp"

#include <utility>

#include "client/capture/frame_encoding.hpp"

namespace zuva {

std::optional<std::string> ChangeDetector::digest_if_changed(std::span<const std::uint8_t> pixels) const {
  std::string digest = md5_hex(pixels);
  if (digest == _last_frame_hash) return std::nullopt;
  return digest;
}

void ChangeDetector::remember(std::string digest) { _last_frame_hash = std::move(digest); }

void ChangeDetector::reset() { _last_frame_hash.clear(); }

bool ChangeDetector::has_frame() const { return !_last_frame_hash.empty(); }

}  // namespace zuva
