// The client's TLS trust on Windows: the Windows "ROOT" store without server.crt, and a pinned file
// whose path is not ASCII. Test thread only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <windows.h>
#include <wincrypt.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "client/network/connection.hpp"
#include "client/network/tls_trust.hpp"
#include "network_test_support.hpp"
#include "support/ws_test_server.hpp"

namespace zuva {
namespace {

using Encodings = std::set<std::string>;

Encodings windows_roots() {
  Encodings found;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return found;
  PCCERT_CONTEXT entry = nullptr;
  while ((entry = CertEnumCertificatesInStore(store, entry)) != nullptr) {
    found.emplace(reinterpret_cast<const char*>(entry->pbCertEncoded), entry->cbCertEncoded);
  }
  CertCloseStore(store, 0);
  return found;
}

Encodings context_roots(SSL_CTX* context) {
  Encodings found;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (!certificate) continue;
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) continue;
    found.emplace(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
  }
  return found;
}

TEST(WindowsTrustTest, WithoutACertificateFileTheContextTrustsTheWindowsRoots) {
  const Encodings expected = windows_roots();
  ASSERT_FALSE(expected.empty()) << "the Windows ROOT store is empty, so this test would show nothing";
  const TlsTrust trust = make_tls_trust(std::filesystem::temp_directory_path() / "zuva-no-such-dir" / "server.crt");
  EXPECT_FALSE(trust.pinned);
  EXPECT_EQ(context_roots(trust.context->native_handle()), expected);
}

// The file name crosses to OpenSSL as UTF-8. (Wine's ANSI code page follows a UTF-8 Unix locale, so
// only a Windows with a single-byte code page would also show a name passed through that page.)
TEST(WindowsTrustTest, APinnedFileUnderANonAsciiPathIsTrusted) {
  const test::TestCertificate certificate = test::make_self_signed_certificate("DNS:not-this-host.invalid");
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / std::filesystem::path(u8"zuva-tls-čćđšž-Живо-中");
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "server.crt") << certificate.certificate_pem;

  test::WsTestServer server(certificate);
  test::ClientLoop loop;
  ConnectionSettings settings;
  settings.certificate_file = dir / "server.crt";
  test::ConnectionProbe probe(loop, server.url(), settings);
  const auto failure = probe.connect();
  std::filesystem::remove_all(dir);
  ASSERT_EQ(failure, nullptr) << test::describe(failure);
  EXPECT_TRUE(probe.connection->connected());
}

}  // namespace
}  // namespace zuva
