#include "client/network/tls_system_store.hpp"

#include <memory>
#include <stdexcept>

#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "shared/log.hpp"

namespace zuva {
namespace {

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
struct X509Freer {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

}  // namespace

// OpenSSL has no view of the Windows certificate store: the roots of the current user's "ROOT"
// store (which includes the machine's) are copied into the context's own store.
void use_system_trust_store(boost::asio::ssl::context& context) {
  const std::unique_ptr<void, StoreCloser> store(CertOpenSystemStoreW(0, L"ROOT"));
  if (!store) throw std::runtime_error("Cannot open the Windows certificate store");
  X509_STORE* trusted = SSL_CTX_get_cert_store(context.native_handle());
  int skipped = 0;
  PCCERT_CONTEXT entry = nullptr;
  while ((entry = CertEnumCertificatesInStore(store.get(), entry)) != nullptr) {
    const unsigned char* der = entry->pbCertEncoded;
    const std::unique_ptr<X509, X509Freer> certificate(
        d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded)));
    // A root OpenSSL cannot use is no reason to refuse the others.
    if (!certificate || X509_STORE_add_cert(trusted, certificate.get()) != 1) ++skipped;
  }
  ERR_clear_error();
  if (skipped > 0) log_warning("Skipped %d certificates of the Windows store that OpenSSL cannot use", skipped);
}

}  // namespace zuva
