// The TLS floor both ends of the link hold to: TLS 1.2 with forward secrecy (ECDHE) and
// authenticated encryption (AES-GCM, ChaCha20-Poly1305) only, or TLS 1.3 with OpenSSL's suites.
// Pure configuration of a context before its first use; any thread.
#pragma once

#include <openssl/ssl.h>

namespace zuva {

// The TLS 1.2 suites allowed, in OpenSSL's cipher-list syntax.
inline constexpr const char* TLS12_CIPHER_LIST =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";

// Sets the lowest version, the TLS 1.2 suites and no renegotiation or compression. Throws
// std::runtime_error when OpenSSL refuses a setting.
void apply_tls_policy(SSL_CTX* context);

}  // namespace zuva
