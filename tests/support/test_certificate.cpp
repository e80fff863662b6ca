/*
 * Generates a key, builds an X.509 certificate around it, signs it with that same key and returns
 * both as PEM text, which the file helpers write to disk. OpenSSL objects sit in owning pointers,
 * so a throw midway frees them. The signature covers the other fields, so signing has to stay the
 * last change to the certificate.
 */
#include "support/test_certificate.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zuva::test {
namespace {

// The free function is part of the type, so the deleter holds no state; unique_ptr skips it for
// null.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

[[noreturn]] void openssl_failure(const char* what) {
  throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

// The BIO keeps ownership of the memory and does not end it with a zero, so the text is copied by
// length while the BIO lives.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificate make_self_signed_certificate(const std::string& subject_alt_name, CertificateKey key_type) {
  Owned<EVP_PKEY, EVP_PKEY_free> key(key_type == CertificateKey::ec ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048));
  if (!key) openssl_failure("key generation");
  Owned<X509, X509_free> cert(X509_new());
  if (!cert) openssl_failure("X509_new");
  unsigned char serial[8];
  if (RAND_bytes(serial, sizeof serial) != 1) openssl_failure("RAND_bytes");
  // Clearing the top bit (0x9c becomes 0x1c) keeps the serial below 2^63, so it fits a signed
  // eight-byte integer.
  serial[0] &= 0x7f;
  Owned<BIGNUM, BN_free> serial_number(BN_bin2bn(serial, sizeof serial, nullptr));
  // Versions count from zero: 2 means X.509 v3, which the extension below requires.
  X509_set_version(cert.get(), 2);
  BN_to_ASN1_INTEGER(serial_number.get(), X509_get_serialNumber(cert.get()));
  // Starting an hour back tolerates a peer whose clock is somewhat behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zuva test peer"), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  Owned<X509_EXTENSION, X509_EXTENSION_free> san(
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, subject_alt_name.c_str()));
  if (!san || X509_add_ext(cert.get(), san.get(), -1) != 1) openssl_failure("subjectAltName");
  // X509_sign returns the signature's size, not 1, on success.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) openssl_failure("X509_sign");

  Owned<BIO, BIO_free_all> cert_bio(BIO_new(BIO_s_mem()));
  Owned<BIO, BIO_free_all> key_bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1) openssl_failure("PEM_write_bio_X509");
  if (PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    openssl_failure("PEM_write_bio_PrivateKey");
  }
  return TestCertificate{bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

namespace {

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // The flush brings out write errors here, where they can throw; a failed open is caught by the
  // same check.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void write_certificate_files(const TestCertificate& certificate, const std::filesystem::path& certificate_path,
                             const std::filesystem::path& key_path) {
  write_file(certificate_path, certificate.certificate_pem);
  if (!key_path.empty()) write_file(key_path, certificate.private_key_pem);
}

std::string make_certificate_dir(const std::string& dir, CertificateKey key) {
  std::filesystem::create_directories(dir);
  write_certificate_files(make_self_signed_certificate("DNS:localhost,IP:127.0.0.1", key), dir + "/server.crt",
                          dir + "/server.key");
  return dir;
}

}  // namespace zuva::test
