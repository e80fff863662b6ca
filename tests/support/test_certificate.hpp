// Self-signed certificates made for one test run, in memory or as PEM files. Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace zuva::test {

struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

enum class CertificateKey { ec, rsa };  // P-256 or RSA 2048

// A fresh self-signed certificate and key; subject_alt_name in OpenSSL's form.
TestCertificate make_self_signed_certificate(const std::string& subject_alt_name = "DNS:localhost,IP:127.0.0.1",
                                             CertificateKey key = CertificateKey::ec);
// Writes the certificate and, unless key_path is empty, the key as PEM files (throws on failure).
void write_certificate_files(const TestCertificate& certificate, const std::filesystem::path& certificate_path,
                             const std::filesystem::path& key_path = {});
// A fresh certificate for localhost as dir/server.crt and dir/server.key (dir is created); returns dir.
std::string make_certificate_dir(const std::string& dir, CertificateKey key = CertificateKey::ec);

}  // namespace zuva::test
