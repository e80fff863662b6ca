// The byte layout of the e2e extension's sealed carrier (binary tag 3): what the relay may read of
// a sealed message (its kind and counter) and what the partners authenticate. Plain functions and
// values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zuva {

inline constexpr std::uint8_t SEALED_TAG = 3;
// Tag, kind, 64-bit counter: sent in the clear and authenticated.
inline constexpr std::size_t SEALED_HEADER_SIZE = 10;
inline constexpr std::size_t SEALED_MAC_SIZE = 16;
inline constexpr std::size_t SEALED_OVERHEAD = SEALED_HEADER_SIZE + SEALED_MAC_SIZE;
// The largest message a carrier holds; the relay's message limit is lower still.
inline constexpr std::size_t SEALED_MAX_PLAIN = 64u * 1024 * 1024;

// What the sealed message is, in the clear so that the relay can forward by direction and keep
// latest-wins for full frames. The value is the inner binary tag; 0 for a control message.
enum class SealedKind : std::uint8_t { control = 0, frame = 1, region_update = 2 };

struct SealedHeader {
  SealedKind kind = SealedKind::control;
  std::uint64_t counter = 0;
};

// The header of a carrier: tag 3, a known kind, room for the authentication tag; nothing otherwise.
std::optional<SealedHeader> read_sealed_header(std::span<const std::uint8_t> bytes);
// Writes the SEALED_HEADER_SIZE bytes of the header to out.
void write_sealed_header(const SealedHeader& header, std::span<std::uint8_t, SEALED_HEADER_SIZE> out);

}  // namespace zuva
