// The key exchange of the e2e extension: one ephemeral X25519 key pair per client and session
// attempt, the two per-direction session keys derived from it with HKDF-SHA256, and the six-digit
// code both users compare. Key pairs are used by one thread at a time; the functions on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuva {

inline constexpr std::size_t E2E_KEY_SIZE = 32;
// A public key as the asking messages carry it: standard base64 with padding.
inline constexpr std::size_t E2E_KEY_TEXT_SIZE = 44;

using E2ePublicKey = std::array<std::uint8_t, E2E_KEY_SIZE>;
using E2eSecretKey = std::array<std::uint8_t, E2E_KEY_SIZE>;

enum class E2eRole { viewer, host };

struct E2eSessionKeys {
  E2eSecretKey send;
  E2eSecretKey receive;
  std::string code;  // six digits, the same on both sides of an honest exchange
};

class E2eKeyPair {
 public:
  // A fresh key pair; throws std::runtime_error when the library cannot make one.
  E2eKeyPair();
  ~E2eKeyPair();
  E2eKeyPair(E2eKeyPair&& other) noexcept;
  E2eKeyPair& operator=(E2eKeyPair&& other) noexcept;
  E2eKeyPair(const E2eKeyPair&) = delete;
  E2eKeyPair& operator=(const E2eKeyPair&) = delete;

  const E2ePublicKey& public_key() const { return _public; }
  // The keys of a session with the partner's public key; nothing when that key is unusable (a
  // low-order point gives no shared secret).
  std::optional<E2eSessionKeys> session_keys(const E2ePublicKey& partner, E2eRole own_role) const;

 private:
  void* _key = nullptr;  // EVP_PKEY
  E2ePublicKey _public{};
};

// The code of an exchange: the first 8 bytes of SHA-256 over a label and both public keys (the
// viewer's first), as a number modulo one million, in six digits.
std::string e2e_short_code(const E2ePublicKey& viewer, const E2ePublicKey& host);

std::string e2e_key_text(const E2ePublicKey& key);
// The key of a text of exactly E2E_KEY_TEXT_SIZE canonical base64 characters; nothing otherwise.
std::optional<E2ePublicKey> e2e_key_from_text(std::string_view text);

}  // namespace zuva
