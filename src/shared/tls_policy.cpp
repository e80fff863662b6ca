/*
 * Applies the shared TLS settings to a context, stopping with an exception at the first refused
 * version or cipher setting.
 */
#include "shared/tls_policy.hpp"

#include <stdexcept>

namespace zuva {

void apply_tls_policy(SSL_CTX* context) {
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
    throw std::runtime_error("TLS: cannot set the lowest protocol version");
  }
  // This list does not govern TLS 1.3, whose suites OpenSSL configures separately.
  if (SSL_CTX_set_cipher_list(context, TLS12_CIPHER_LIST) != 1) {
    throw std::runtime_error("TLS: none of the allowed TLS 1.2 suites is available");
  }
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
}

}  // namespace zuva
