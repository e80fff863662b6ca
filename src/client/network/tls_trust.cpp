#include "client/network/tls_trust.hpp"

#include <stdexcept>
#include <string>
#include <system_error>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "client/network/tls_system_store.hpp"
#include "shared/base_dir.hpp"
#include "shared/tls_policy.hpp"

namespace zuva {
namespace {

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no certificate found";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

TlsTrust make_tls_trust(const std::filesystem::path& certificate_file) {
  namespace ssl = boost::asio::ssl;
  TlsTrust trust;
  trust.context = std::make_shared<ssl::context>(ssl::context::tls_client);
  trust.context->set_verify_mode(ssl::verify_peer);
  // The relay's floor holds on this side too: no suite without forward secrecy or AEAD.
  apply_tls_policy(trust.context->native_handle());

  std::error_code ec;
  const bool exists = std::filesystem::exists(certificate_file, ec);
  if (!exists && !ec) {
    use_system_trust_store(*trust.context);
    return trust;
  }

  const std::string file_name = utf8_path(certificate_file);
  SSL_CTX* native = trust.context->native_handle();
  ERR_clear_error();
  if (ec || SSL_CTX_load_verify_locations(native, file_name.c_str(), nullptr) != 1) {
    const std::string why = ec ? ec.message() : openssl_error();
    throw std::runtime_error("Cannot use " + file_name + ": " + why);
  }
  // The file is the trust anchor even when it holds the server's own (not self-signed) certificate.
  X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(native), X509_V_FLAG_PARTIAL_CHAIN);
  trust.pinned = true;
  return trust;
}

}  // namespace zuva
