/*
 * Checks which TLS servers a connection accepts and at what stage it gives up on the others. One
 * table varies what lies at the certificate path: a usable file pins the server, an unusable one
 * fails the attempt before any TCP connection, a missing one leaves the decision to the system
 * store, and plain ws never looks. Further tests cover host name checks and the name sent to the
 * server, and the last table runs an openssl s_server child process limited to one protocol and
 * cipher list.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/network/connection.hpp"
#include "network_test_support.hpp"
#include "support/ports.hpp"
#include "support/process.hpp"
#include "support/test_certificate.hpp"
#include "support/waiting.hpp"
#include "support/ws_test_server.hpp"

namespace zuva {
namespace {

using test::ClientLoop;
using test::ConnectionProbe;
using test::TestCertificate;
using test::WsTestServer;

// A fresh directory per test for the certificate file.
class CertificateDir {
 public:
  CertificateDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string.
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "zuva-tls-XXXXXX").string();
    _dir = mkdtemp(pattern.data());
  }
  ~CertificateDir() { std::filesystem::remove_all(_dir); }
  // Only names the path. Nothing exists there until write() or a test case creates it, which is
  // how a fixture gets a path with no file.
  std::filesystem::path file() const { return _dir / "server.crt"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // client reads it.
  void write(const std::string& text) const { std::ofstream(file()) << text; }

 private:
  std::filesystem::path _dir;
};

struct Certificates {
  // The server's certificate names a host that is never the one connected to: pinning ignores it.
  TestCertificate server = test::make_self_signed_certificate("DNS:not-this-host.invalid");
  // Carries the same name as the server's certificate but is generated separately, so a refusal
  // cannot come from a difference in names.
  TestCertificate other = test::make_self_signed_certificate("DNS:not-this-host.invalid");
};

// Generated once, on first use, and then shared, so the certificate a case writes to the file is
// the very one the server presents.
const Certificates& certificates() {
  static const Certificates made;
  return made;
}

struct TrustCase {
  const char* name;
  bool tls_server;
  void (*prepare)(const CertificateDir&);  // what lies at the certificate path
  // Otherwise a piece of text that the failure's description must contain.
  const char* failure;                     // nullptr: the connect succeeds
  bool fails_before_connecting;
};

// In pinned_among_others the wrong certificate comes first, so a client that read only the first
// entry would fail. The last case creates nothing at the path: the system store decides, and the
// self-signed peer is not in it.
const TrustCase TRUST_CASES[] = {
    {"pinned_good", true, [](const CertificateDir& d) { d.write(certificates().server.certificate_pem); }, nullptr,
     false},
    {"pinned_among_others", true,
     [](const CertificateDir& d) { d.write(certificates().other.certificate_pem + certificates().server.certificate_pem); },
     nullptr, false},
    {"pinned_wrong", true, [](const CertificateDir& d) { d.write(certificates().other.certificate_pem); },
     "certificate verify failed", false},
    {"unreadable_directory", true, [](const CertificateDir& d) { std::filesystem::create_directory(d.file()); },
     "Cannot use", true},
    {"empty_file", true, [](const CertificateDir& d) { d.write(""); }, "Cannot use", true},
    {"no_certificate_in_file", true, [](const CertificateDir& d) { d.write("just some text\n"); }, "Cannot use", true},
    {"key_instead_of_certificate", true, [](const CertificateDir& d) { d.write(certificates().server.private_key_pem); },
     "Cannot use", true},
    {"ws_ignores_a_present_file", false, [](const CertificateDir& d) { d.write("not a certificate\n"); }, nullptr,
     false},
    {"ws_ignores_a_directory", false, [](const CertificateDir& d) { std::filesystem::create_directory(d.file()); },
     nullptr, false},
    {"no_file_self_signed_peer", true, [](const CertificateDir&) {}, "certificate verify failed", false},
};

class TlsTrustTest : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TlsTrustTest, ConnectsOrFailsAsTheFileSays) {
  const TrustCase& c = GetParam();
  WsTestServer server(c.tls_server ? std::optional(certificates().server) : std::nullopt);
  CertificateDir dir;
  c.prepare(dir);
  ClientLoop loop;
  ConnectionSettings settings;
  settings.certificate_file = dir.file();
  ConnectionProbe probe(loop, server.url(), settings);
  const auto failure = probe.connect();
  if (c.failure == nullptr) {
    EXPECT_EQ(failure, nullptr) << test::describe(failure);
    EXPECT_TRUE(probe.connection->connected());
    EXPECT_TRUE(test::run_until_handshakes(loop, server, 1));
  } else {
    ASSERT_NE(failure, nullptr);
    EXPECT_NE(test::describe(failure).find(c.failure), std::string::npos) << test::describe(failure);
    EXPECT_FALSE(probe.connection->connected());
    EXPECT_EQ(server.connection_count(), 0u);
    // A wrong certificate shows only in the TLS handshake, after the server has accepted the TCP
    // connection. An unusable file must stop the attempt earlier, with no accept at all.
    if (c.fails_before_connecting) {
      EXPECT_EQ(server.tcp_accept_count(), 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Trust, TlsTrustTest, ::testing::ValuesIn(TRUST_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TlsTrustFileTest, AFileWithoutReadPermissionFailsTheAttempt) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  WsTestServer server(certificates().server);
  CertificateDir dir;
  dir.write(certificates().server.certificate_pem);
  // The file still exists, so it must count as unusable and not as missing, which would turn to
  // the system store. Deleting it later needs rights on the directory only, so the cleanup still
  // works.
  std::filesystem::permissions(dir.file(), std::filesystem::perms::none);
  ClientLoop loop;
  ConnectionSettings settings;
  settings.certificate_file = dir.file();
  ConnectionProbe probe(loop, server.url(), settings);
  const auto failure = probe.connect();
  ASSERT_NE(failure, nullptr);
  EXPECT_NE(test::describe(failure).find("Cannot use"), std::string::npos);
  EXPECT_EQ(server.tcp_accept_count(), 0u);
}

// The system store is pointed at a test certificate through OpenSSL's SSL_CERT_FILE.
class SystemStoreTest : public ::testing::Test {
 protected:
  // The members are initialized before this body runs, so the certificate is ready to be written.
  // The variable has to be set before a test's client loads its trust store, and the final 1
  // replaces a value already present.
  SystemStoreTest() {
    _dir.write(_certificate.certificate_pem);
    setenv("SSL_CERT_FILE", _dir.file().c_str(), 1);
  }
  // The environment belongs to the whole process, so tests that run later would otherwise inherit
  // this store.
  ~SystemStoreTest() override { unsetenv("SSL_CERT_FILE"); }

  ConnectionSettings without_pinned_file() const {
    ConnectionSettings settings;
    settings.certificate_file = _missing.file();  // no file there
    return settings;
  }

  TestCertificate _certificate = test::make_self_signed_certificate("DNS:localhost");
  CertificateDir _dir;
  CertificateDir _missing;
};

TEST_F(SystemStoreTest, AMatchingHostNameIsAcceptedAndSentAsSni) {
  WsTestServer server(_certificate);
  ClientLoop loop;
  ConnectionProbe probe(loop, server.url("localhost"), without_pinned_file());
  const auto failure = probe.connect();
  ASSERT_EQ(failure, nullptr) << test::describe(failure);
  ASSERT_TRUE(test::run_until_handshakes(loop, server, 1));
  EXPECT_EQ(server.server_name(), "localhost");
}

TEST_F(SystemStoreTest, AHostNameTheCertificateDoesNotNameIsRejected) {
  WsTestServer server(_certificate);
  ClientLoop loop;
  // The certificate is in the trusted store and names only DNS:localhost. Reaching the same server
  // by address therefore leaves the host check as the one reason to refuse.
  ConnectionProbe probe(loop, server.url("127.0.0.1"), without_pinned_file());
  const auto failure = probe.connect();
  ASSERT_NE(failure, nullptr);
  EXPECT_NE(test::describe(failure).find("certificate verify failed"), std::string::npos) << test::describe(failure);
}

TEST(TlsSniTest, PinnedTrustSendsTheHostNameButNoAddress) {
  WsTestServer server(certificates().server);
  CertificateDir dir;
  dir.write(certificates().server.certificate_pem);
  ClientLoop loop;
  ConnectionSettings settings;
  settings.certificate_file = dir.file();
  ConnectionProbe by_name(loop, server.url("localhost"), settings);
  ASSERT_EQ(by_name.connect(), nullptr);
  ASSERT_TRUE(test::run_until_handshakes(loop, server, 1));
  EXPECT_EQ(server.server_name(0), "localhost");
  // SNI carries host names only, not address literals, so the server should see an empty name. The
  // first probe is still in scope and the handshake count is cumulative, hence the wait for 2 and
  // the index 1.
  ConnectionProbe by_address(loop, server.url("127.0.0.1"), settings);
  ASSERT_EQ(by_address.connect(), nullptr);
  ASSERT_TRUE(test::run_until_handshakes(loop, server, 2));
  EXPECT_EQ(server.server_name(1), "");
}

// The client holds the relay's TLS floor: a server that offers only a suite without forward secrecy
// or authenticated encryption is refused in the TLS handshake; an allowed suite passes it (the
// peer here is not a WebSocket server, so the opening then fails past TLS).
struct SuiteCase {
  const char* name;
  const char* protocol;  // the only one the server speaks
  const char* suite;     // at security level 0 where needed, so that the server really offers it
  bool allowed;
};

class TlsFloorTest : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(TlsFloorTest, OnlyForwardSecretAeadSuitesPassTheHandshake) {
  const SuiteCase& c = GetParam();
  CertificateDir dir;
  const std::string keys = (dir.file().parent_path() / "keys").string();
  // The TLS 1.2 suites in the table authenticate with RSA. Another key type would leave the server
  // with no usable suite, and the refused cases would pass for the wrong reason.
  test::make_certificate_dir(keys, test::CertificateKey::rsa);
  const unsigned short port = test::free_port();
  test::ChildProcess server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                             keys + "/server.crt", "-key", keys + "/server.key", c.protocol, "-cipher", c.suite,
                             "-www", "-quiet"});
  // The child process needs time to start listening; connecting too early would fail with a
  // refused connection, which has no TLS error text and would look like an allowed suite.
  ASSERT_TRUE(test::eventually([&] { return test::port_answers(port); }, std::chrono::seconds(5)));
  ClientLoop loop;
  ConnectionSettings settings;
  // Pins the server's own certificate, so trust cannot be what ends the handshake.
  settings.certificate_file = keys + "/server.crt";
  ConnectionProbe probe(loop, "wss://localhost:" + std::to_string(port), settings);
  const auto failure = probe.connect();
  // The connect fails in both kinds of case, so only the error text tells them apart: OpenSSL's
  // own errors contain "SSL routines", while an allowed suite gets as far as the web page that
  // -www serves in place of an upgrade.
  ASSERT_NE(failure, nullptr);
  const std::string text = test::describe(failure);
  if (c.allowed) {
    EXPECT_EQ(text.find("SSL routines"), std::string::npos) << text;
  } else {
    EXPECT_NE(text.find("SSL routines"), std::string::npos) << text;
  }
}

// static_rsa_gcm lacks only forward secrecy and ecdhe_cbc lacks only authenticated encryption, so
// each half of the rule is tested alone. dhe_gcm has both and is still expected to be refused.
// OpenSSL's -cipher does not choose TLS 1.3 suites, so "ALL" in the last row leaves the server's
// defaults for that version.
INSTANTIATE_TEST_SUITE_P(Suites, TlsFloorTest,
                         ::testing::Values(SuiteCase{"static_rsa_cbc", "-tls1_2", "AES128-SHA:@SECLEVEL=0", false},
                                           SuiteCase{"static_rsa_cbc_sha256", "-tls1_2", "AES256-SHA256:@SECLEVEL=0", false},
                                           SuiteCase{"static_rsa_gcm", "-tls1_2", "AES128-GCM-SHA256:@SECLEVEL=0", false},
                                           SuiteCase{"ecdhe_cbc", "-tls1_2", "ECDHE-RSA-AES128-SHA:@SECLEVEL=0", false},
                                           SuiteCase{"dhe_gcm", "-tls1_2", "DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", false},
                                           SuiteCase{"tls1_1_only", "-tls1_1", "ALL:@SECLEVEL=0", false},
                                           SuiteCase{"tls1_0_only", "-tls1", "ALL:@SECLEVEL=0", false},
                                           SuiteCase{"tls1_0_static_rsa", "-tls1", "AES128-SHA:@SECLEVEL=0", false},
                                           SuiteCase{"ecdhe_gcm", "-tls1_2", "ECDHE-RSA-AES128-GCM-SHA256", true},
                                           SuiteCase{"ecdhe_gcm_384", "-tls1_2", "ECDHE-RSA-AES256-GCM-SHA384", true},
                                           SuiteCase{"ecdhe_chacha", "-tls1_2", "ECDHE-RSA-CHACHA20-POLY1305", true},
                                           SuiteCase{"tls1_3", "-tls1_3", "ALL", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuva
