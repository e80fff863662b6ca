// The sealing of one e2e session in both directions: ChaCha20-Poly1305 with a per-direction key,
// the nonce a 64-bit per-direction counter that the carrier's header also carries (authenticated
// with the kind). Opening accepts only counters above the last one opened, so a replayed,
// reordered, altered or cut message is refused; gaps are fine (the relay drops superseded
// frames). Kept across a resume; a new session attempt makes a new one. One thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "shared/e2e_keys.hpp"
#include "shared/sealed_carrier.hpp"

namespace zuva {

struct OpenedMessage {
  SealedKind kind;
  std::string plain;  // the inner message exactly as it would travel unsealed
};

enum class OpenRefusal {
  malformed,  // not a carrier: wrong tag or kind, too short, too long
  stale,      // a counter at or below the last one opened: replayed or reordered
  forged,     // authentication failed: altered, cut, or sealed with another key
};

const char* describe(OpenRefusal refusal);

class E2eChannel {
 public:
  // Throws std::runtime_error when the library has no ChaCha20-Poly1305.
  explicit E2eChannel(const E2eSessionKeys& keys);
  ~E2eChannel();
  E2eChannel(const E2eChannel&) = delete;
  E2eChannel& operator=(const E2eChannel&) = delete;

  // The carrier of one message. Throws std::length_error beyond SEALED_MAX_PLAIN, and
  // std::runtime_error when sealing fails or the counter is used up.
  std::string seal(SealedKind kind, std::span<const std::uint8_t> plain);
  std::variant<OpenedMessage, OpenRefusal> open(std::span<const std::uint8_t> carrier);

  std::uint64_t sent() const { return _send_counter; }
  std::uint64_t last_opened() const { return _receive_counter; }

 private:
  void* _seal_ctx = nullptr;  // EVP_CIPHER_CTX keyed once for the sending direction
  void* _open_ctx = nullptr;  // and for the receiving one
  std::uint64_t _send_counter = 0;     // the last counter sealed; the first message carries 1
  std::uint64_t _receive_counter = 0;  // the last counter opened
};

}  // namespace zuva
