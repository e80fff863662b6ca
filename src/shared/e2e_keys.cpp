/*
 * Makes X25519 key pairs and turns one, with a partner's public key, into the two session keys and
 * the code users compare. E2eKeyPair::session_keys runs the chain: shared_secret gives the raw
 * secret, labelled_keys orders the public keys by role, expand stretches the secret to 64 bytes,
 * and the halves become the send and receive keys. Both ends get matching keys only when their
 * roles are opposite and their labels equal. The text functions carry a public key through
 * messages as base64.
 */
#include "shared/e2e_keys.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace zuva {
namespace {

// The labels keep the key derivation and the code hash apart although both take the same two
// public keys. Both ends must use identical bytes, so a changed label breaks agreement with peers
// that have the old one.
constexpr std::string_view KEYS_LABEL = "zuva e2e v1 keys";
constexpr std::string_view CODE_LABEL = "zuva e2e v1 code";

// _key only ever holds null or what EVP_PKEY_Q_keygen returned, which is what makes this cast
// valid.
EVP_PKEY* pkey(void* key) { return static_cast<EVP_PKEY*>(key); }

// These deleters let unique_ptr release the OpenSSL objects on every early return and throw below.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// The label, then the viewer's key, then the host's: both sides feed the same bytes.
std::vector<std::uint8_t> labelled_keys(std::string_view label, const E2ePublicKey& viewer, const E2ePublicKey& host) {
  // Both labels are 16 bytes, so the result is 16 + 32 + 32 = 80 bytes. With every part of fixed
  // length, no separators are needed.
  std::vector<std::uint8_t> bytes(label.begin(), label.end());
  bytes.insert(bytes.end(), viewer.begin(), viewer.end());
  bytes.insert(bytes.end(), host.begin(), host.end());
  return bytes;
}

std::optional<E2eSecretKey> shared_secret(EVP_PKEY* own, const E2ePublicKey& partner) {
  std::unique_ptr<EVP_PKEY, PkeyFree> peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, partner.data(), partner.size()));
  if (!peer) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own, nullptr));
  E2eSecretKey secret{};
  // Goes in as the room in the buffer and comes back as the bytes written, hence the check for a
  // full 32.
  std::size_t length = secret.size();
  // The library refuses a peer key whose shared secret is all zeros (a low-order point).
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &length) <= 0 || length != secret.size()) {
    return std::nullopt;
  }
  return secret;
}

// HKDF-SHA256 without salt: the secret is uniform enough, the info binds both public keys.
std::array<std::uint8_t, 2 * E2E_KEY_SIZE> expand(const E2eSecretKey& secret, std::vector<std::uint8_t> info) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!ctx) throw std::runtime_error("HKDF is not available");
  char digest[] = "SHA256";
  // OSSL_PARAM keeps plain non-const pointers, not copies. The key copy, digest and info must
  // therefore outlive the derive call.
  E2eSecretKey key = secret;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end(),
  };
  std::array<std::uint8_t, 2 * E2E_KEY_SIZE> out{};
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) <= 0) throw std::runtime_error("HKDF failed");
  return out;
}

}  // namespace

E2eKeyPair::E2eKeyPair() {
  _key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  std::size_t length = _public.size();
  if (_key == nullptr || EVP_PKEY_get_raw_public_key(pkey(_key), _public.data(), &length) <= 0 ||
      length != _public.size()) {
    // A constructor that throws gets no destructor call, so the key is freed here; EVP_PKEY_free
    // accepts null.
    EVP_PKEY_free(pkey(_key));
    throw std::runtime_error("no X25519 key pair could be made");
  }
}

E2eKeyPair::~E2eKeyPair() { EVP_PKEY_free(pkey(_key)); }

// The source is left with a null key, so only one of the two objects frees it.
E2eKeyPair::E2eKeyPair(E2eKeyPair&& other) noexcept
    : _key(std::exchange(other._key, nullptr)), _public(other._public) {}

// Swapping hands the old key to the other object, whose destructor frees it; self-assignment
// changes nothing.
E2eKeyPair& E2eKeyPair::operator=(E2eKeyPair&& other) noexcept {
  std::swap(_key, other._key);
  std::swap(_public, other._public);
  return *this;
}

std::optional<E2eSessionKeys> E2eKeyPair::session_keys(const E2ePublicKey& partner, E2eRole own_role) const {
  const auto secret = shared_secret(pkey(_key), partner);
  if (!secret) return std::nullopt;
  // The keys are ordered by role, not by own and partner, so both ends feed the same bytes to the
  // derivation.
  const bool viewer = own_role == E2eRole::viewer;
  const E2ePublicKey& viewer_key = viewer ? _public : partner;
  const E2ePublicKey& host_key = viewer ? partner : _public;
  const auto both = expand(*secret, labelled_keys(KEYS_LABEL, viewer_key, host_key));
  E2eSecretKey viewer_to_host{}, host_to_viewer{};
  // Bytes 0 to 31 serve viewer to host and 32 to 63 host to viewer. The viewer sends with the
  // first half and the host receives with it.
  std::memcpy(viewer_to_host.data(), both.data(), E2E_KEY_SIZE);
  std::memcpy(host_to_viewer.data(), both.data() + E2E_KEY_SIZE, E2E_KEY_SIZE);
  return E2eSessionKeys{viewer ? viewer_to_host : host_to_viewer, viewer ? host_to_viewer : viewer_to_host,
                        e2e_short_code(viewer_key, host_key)};
}

std::string e2e_short_code(const E2ePublicKey& viewer, const E2ePublicKey& host) {
  const auto bytes = labelled_keys(CODE_LABEL, viewer, host);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) <= 0) {
    throw std::runtime_error("SHA-256 failed");
  }
  std::uint64_t number = 0;
  // Reads the bytes big-endian, the first one highest. If the eight end in 0F 42 41 after zeros,
  // the number is 1000001 and the code "000001".
  for (int i = 0; i < 8; ++i) number = number << 8 | digest[i];
  char code[8];
  std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(number % 1'000'000));
  return code;
}

std::string e2e_key_text(const E2ePublicKey& key) {
  // 32 bytes make 11 groups of four characters, 44 in all. EVP_EncodeBlock also writes a
  // terminating NUL, so the extra byte is needed until the resize.
  std::string text(E2E_KEY_TEXT_SIZE + 1, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), key.data(), static_cast<int>(key.size()));
  text.resize(E2E_KEY_TEXT_SIZE);
  return text;
}

std::optional<E2ePublicKey> e2e_key_from_text(std::string_view text) {
  if (text.size() != E2E_KEY_TEXT_SIZE) return std::nullopt;
  std::array<unsigned char, E2E_KEY_TEXT_SIZE> decoded{};  // 33 bytes: the padding decodes as a zero
  if (EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size())) != static_cast<int>(E2E_KEY_SIZE + 1)) {
    return std::nullopt;
  }
  E2ePublicKey key{};
  // Drops the 33rd byte. A text without "=" also decodes to 33 bytes, but fails the comparison
  // below because a re-encoded key ends in "=".
  std::memcpy(key.data(), decoded.data(), key.size());
  // One text per key: other spellings of the same bytes (unused bits set) are refused.
  if (e2e_key_text(key) != text) return std::nullopt;
  return key;
}

}  // namespace zuva
