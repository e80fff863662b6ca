/*
 * Reads and writes the clear header of a sealed carrier; it does no decryption or authentication.
 */
#include "shared/sealed_carrier.hpp"

namespace zuva {

std::optional<SealedHeader> read_sealed_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < SEALED_OVERHEAD || bytes[0] != SEALED_TAG) return std::nullopt;
  // The size check above keeps this subtraction from wrapping.
  if (bytes.size() - SEALED_OVERHEAD > SEALED_MAX_PLAIN) return std::nullopt;
  const std::uint8_t kind = bytes[1];
  if (kind > static_cast<std::uint8_t>(SealedKind::region_update)) return std::nullopt;
  std::uint64_t counter = 0;
  // Big-endian: bytes 2 to 9, ending in 1 and 2 after zeros, give 258.
  for (std::size_t i = 2; i < SEALED_HEADER_SIZE; ++i) counter = counter << 8 | bytes[i];
  return SealedHeader{static_cast<SealedKind>(kind), counter};
}

void write_sealed_header(const SealedHeader& header, std::span<std::uint8_t, SEALED_HEADER_SIZE> out) {
  out[0] = SEALED_TAG;
  out[1] = static_cast<std::uint8_t>(header.kind);
  // Fills from the end: the lowest byte goes to out[9], the highest to out[2].
  for (std::size_t i = 0; i < 8; ++i) out[SEALED_HEADER_SIZE - 1 - i] = static_cast<std::uint8_t>(header.counter >> (8 * i));
}

}  // namespace zuva
