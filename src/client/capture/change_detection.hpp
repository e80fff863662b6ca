// Tells whether captured pixels differ from those of the last frame sent, by their MD5 digest.
// Belongs to the thread that captures (the network thread during a host session).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "client/capture/frame_encoding.hpp"
#include "shared/models.hpp"

namespace zuva {

class ChangeDetector {
 public:
  // The pixels' digest when they differ from the last frame's (always after reset), else nothing.
  std::optional<std::string> digest_if_changed(std::span<const std::uint8_t> pixels) const;
  // Records the digest of the frame that is being sent.
  void remember(std::string digest);
  // Forgets the last frame, so that the next pixels count as changed.
  void reset();
  bool has_frame() const;

 private:
  std::string _last_frame_hash;  // empty = no frame yet
};

// A frame of the grab when its bytes (`raw`, as grabbed) differ from the last frame's, which it then
// becomes; else nothing. `pixels` is the grab as the encoder takes it. Throws std::runtime_error when
// the encoding fails.
std::optional<FrameMessage> frame_if_changed(ChangeDetector& changes, JpegEncoder& encoder,
                                             std::span<const std::uint8_t> raw, const PixelBuffer& pixels);

}  // namespace zuva
