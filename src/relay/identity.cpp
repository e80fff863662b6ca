/*
 * Makes and reads the short texts that name clients and sessions. Client IDs and tokens both draw
 * their bytes from OpenSSL through one helper that throws on failure, and tokens and digests share
 * one hex writer. Typed IDs are decoded one code point at a time and sorted by ICU's character
 * classes.
 */
#include "relay/identity.hpp"

#include <cstdint>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/uchar.h>

#include "shared/utf8.hpp"

namespace zuva {
namespace {

void fill_random(unsigned char* data, int size) {
  if (RAND_bytes(data, size) != 1) throw std::runtime_error("OpenSSL random generator failed");
}

std::string lower_hex(const unsigned char* bytes, std::size_t size) {
  constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first, so the byte 0x0A becomes "0a" and each byte takes two characters.
    text += HEX[bytes[i] >> 4];
    text += HEX[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace

std::string random_client_id() {
  constexpr std::uint32_t SPAN = 900'000'000;  // 100000000 .. 999999999
  // Rejection sampling keeps every ID equally likely.
  constexpr std::uint32_t LIMIT = UINT32_MAX - (UINT32_MAX % SPAN);
  for (;;) {
    std::uint32_t value = 0;
    fill_random(reinterpret_cast<unsigned char*>(&value), sizeof value);
    // UINT32_MAX % SPAN is 694967295, so LIMIT is 3600000000, four whole spans. A draw of
    // 900000005 gives 100000005; one at or above LIMIT is drawn again.
    if (value < LIMIT) return std::to_string(100'000'000 + value % SPAN);
  }
}

std::string random_token() {
  unsigned char bytes[16];
  fill_random(bytes, sizeof bytes);
  return lower_hex(bytes, sizeof bytes);
}

std::string token_digest(const std::string& token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(token.data(), token.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return lower_hex(digest, size);
}

std::optional<std::string> typed_client_id(std::string_view typed) {
  constexpr std::size_t ID_LENGTH = 9;
  std::string id;
  for (std::size_t i = 0; i < typed.size();) {
    // The loop header has no step: decoding has to move i past the character.
    const auto cp = static_cast<UChar32>(decode_utf8(typed, i));
    const auto category = u_charType(cp);
    if (u_isUWhiteSpace(cp) || category == U_SPACE_SEPARATOR || category == U_FORMAT_CHAR) continue;
    // Stops at the first character that cannot belong to an ID, however long the text.
    if (cp < '0' || cp > '9' || id.size() == ID_LENGTH) return std::nullopt;
    id += static_cast<char>(cp);
  }
  if (id.size() != ID_LENGTH) return std::nullopt;
  return id;
}

}  // namespace zuva
