/*
 * Seals and opens messages with ChaCha20-Poly1305, with a separate context and counter for each
 * direction. A carrier is the header in clear, the ciphertext, then the tag, which covers both.
 * The keys are set once at construction, and each message supplies just a nonce made from its
 * counter. Nothing here locks, so two seals, or two opens, on one object must not overlap.
 */
#include "shared/e2e_channel.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include <openssl/evp.h>

namespace zuva {
namespace {

constexpr std::size_t NONCE_SIZE = 12;

EVP_CIPHER_CTX* cipher_ctx(void* ctx) { return static_cast<EVP_CIPHER_CTX*>(ctx); }

// Four zero bytes, then the counter big-endian: each key has its own direction, so a counter is
// never used twice with one key.
std::array<unsigned char, NONCE_SIZE> nonce_of(std::uint64_t counter) {
  std::array<unsigned char, NONCE_SIZE> nonce{};
  // Counter 258 ends the nonce with the bytes 1 and 2.
  for (std::size_t i = 0; i < 8; ++i) nonce[NONCE_SIZE - 1 - i] = static_cast<unsigned char>(counter >> (8 * i));
  return nonce;
}

void* keyed_ctx(const E2eSecretKey& key, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || EVP_CipherInit_ex2(ctx, EVP_chacha20_poly1305(), key.data(), nullptr, encrypt ? 1 : 0, nullptr) <= 0) {
    // Freeing null does nothing, so one branch serves both failures.
    EVP_CIPHER_CTX_free(ctx);
    throw std::runtime_error("ChaCha20-Poly1305 is not available");
  }
  return ctx;
}

}  // namespace

const char* describe(OpenRefusal refusal) {
  switch (refusal) {
    case OpenRefusal::malformed: return "not a sealed message";
    case OpenRefusal::stale: return "replayed or out of order";
    case OpenRefusal::forged: return "altered, cut short or sealed with another key";
  }
  return "refused";
}

E2eChannel::E2eChannel(const E2eSessionKeys& keys)
    : _seal_ctx(keyed_ctx(keys.send, true)), _open_ctx(keyed_ctx(keys.receive, false)) {}

E2eChannel::~E2eChannel() {
  EVP_CIPHER_CTX_free(cipher_ctx(_seal_ctx));
  EVP_CIPHER_CTX_free(cipher_ctx(_open_ctx));
}

std::string E2eChannel::seal(SealedKind kind, std::span<const std::uint8_t> plain) {
  if (plain.size() > SEALED_MAX_PLAIN) throw std::length_error("a message too large to seal");
  // A counter that wrapped would repeat nonces under the same key, so sealing ends at the maximum.
  if (_send_counter == std::numeric_limits<std::uint64_t>::max()) throw std::runtime_error("the counter is used up");
  const SealedHeader header{kind, _send_counter + 1};
  std::string carrier(SEALED_OVERHEAD + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(carrier.data());
  write_sealed_header(header, std::span<std::uint8_t, SEALED_HEADER_SIZE>(out, SEALED_HEADER_SIZE));
  EVP_CIPHER_CTX* ctx = cipher_ctx(_seal_ctx);
  const auto nonce = nonce_of(header.counter);
  int length = 0;
  // The null cipher and key keep those set by keyed_ctx. The update with a null output feeds the
  // header to the tag without encrypting it.
  if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) <= 0 ||
      EVP_EncryptUpdate(ctx, nullptr, &length, out, static_cast<int>(SEALED_HEADER_SIZE)) <= 0 ||
      EVP_EncryptUpdate(ctx, out + SEALED_HEADER_SIZE, &length, plain.data(), static_cast<int>(plain.size())) <= 0 ||
      EVP_EncryptFinal_ex(ctx, out + SEALED_HEADER_SIZE + length, &length) <= 0 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(SEALED_MAC_SIZE),
                          out + SEALED_HEADER_SIZE + plain.size()) <= 0) {
    throw std::runtime_error("sealing failed");
  }
  _send_counter = header.counter;
  return carrier;
}

std::variant<OpenedMessage, OpenRefusal> E2eChannel::open(std::span<const std::uint8_t> carrier) {
  const auto header = read_sealed_header(carrier);
  if (!header) return OpenRefusal::malformed;
  // Gaps are accepted, repeats are not: after 7, a 9 goes on to the tag check, while 7 or 5 is
  // stale.
  if (header->counter <= _receive_counter) return OpenRefusal::stale;
  // Needs a carrier of at least SEALED_OVERHEAD bytes, or the unsigned subtraction wraps to a huge
  // size.
  const std::size_t size = carrier.size() - SEALED_OVERHEAD;
  const unsigned char* sealed = carrier.data() + SEALED_HEADER_SIZE;
  // Copied because the ctrl call takes a non-const pointer and the carrier is read-only.
  std::array<unsigned char, SEALED_MAC_SIZE> mac{};
  std::copy_n(sealed + size, SEALED_MAC_SIZE, mac.begin());
  OpenedMessage opened{header->kind, std::string(size, '\0')};
  auto* out = reinterpret_cast<unsigned char*>(opened.plain.data());
  EVP_CIPHER_CTX* ctx = cipher_ctx(_open_ctx);
  const auto nonce = nonce_of(header->counter);
  int length = 0;
  // The plain text is written before the final call checks the tag, so it must not leave this
  // function until that call succeeds.
  if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) <= 0 ||
      EVP_DecryptUpdate(ctx, nullptr, &length, carrier.data(), static_cast<int>(SEALED_HEADER_SIZE)) <= 0 ||
      EVP_DecryptUpdate(ctx, out, &length, sealed, static_cast<int>(size)) <= 0 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(SEALED_MAC_SIZE), mac.data()) <= 0 ||
      EVP_DecryptFinal_ex(ctx, out + length, &length) <= 0) {
    return OpenRefusal::forged;
  }
  // Only an authentic message moves the counter: a forged one cannot block the honest ones.
  _receive_counter = header->counter;
  return opened;
}

}  // namespace zuva
