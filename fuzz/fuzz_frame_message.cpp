// Any bytes either decode to a frame that packs back to the same bytes, or throw.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "shared/models.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const bool tagged = zuva::is_binary_message(bytes);
  try {
    const auto frame = zuva::FrameMessage::from_bytes(bytes);
    if (!tagged) std::abort();
    const auto packed = frame.to_bytes();
    if (packed.size() != size || !std::equal(packed.begin(), packed.end(), data)) std::abort();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
