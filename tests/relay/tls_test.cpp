// The relay's TLS floor seen by an independent client (the openssl tool): TLS 1.2 only with ECDHE
// and AEAD suites, TLS 1.3 as OpenSSL offers it, nothing older. The client is made willing to use
// anything (security level 0), so every refusal below is the relay's.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <unistd.h>

#include "support/test_certificate.hpp"
#include "relay/peers.hpp"
#include "support/relay_process.hpp"
#include "support/process.hpp"

namespace zuva::test {
namespace {

struct SuiteCase {
  const char* key;          // "rsa" or "ec": the relay's certificate
  const char* version;      // s_client's version switch
  const char* suite_switch;  // -cipher (TLS 1.2 and older) or -ciphersuites (TLS 1.3)
  const char* suite;
  bool allowed;
};

void PrintTo(const SuiteCase& c, std::ostream* out) { *out << c.key << " " << c.version << " " << c.suite; }

class TlsSuites : public testing::TestWithParam<SuiteCase> {
 protected:
  static void SetUpTestSuite() {
    dir = new std::string(std::filesystem::temp_directory_path() / ("zuva-relay-suites-" + std::to_string(getpid())));
    make_certificate_dir(*dir + "/rsa", CertificateKey::rsa);
    make_certificate_dir(*dir + "/ec", CertificateKey::ec);
    for (const char* key : {"rsa", "ec"}) {
      const std::string base = *dir + "/" + key;
      relays[key] = std::make_unique<RelayProcess>(
          std::vector<std::string>{"--cert", base + "/server.crt", "--key", base + "/server.key"});
    }
  }
  static void TearDownTestSuite() {
    relays.clear();
    std::filesystem::remove_all(*dir);
    delete dir;
  }
  static inline std::string* dir = nullptr;
  static inline std::map<std::string, std::unique_ptr<RelayProcess>> relays;
};

TEST_P(TlsSuites, HandshakeSucceedsExactlyForAllowedSuites) {
  const SuiteCase& c = GetParam();
  const RelayProcess& relay = *relays.at(c.key);
  const auto result = run_command({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(relay.port()),
                                   "-servername", "localhost", c.version, c.suite_switch, c.suite});
  const std::string agreed = std::string("Cipher is ") + c.suite;
  if (c.allowed) {
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find(agreed), std::string::npos) << result.output;
  } else {
    EXPECT_NE(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("Cipher is (NONE)"), std::string::npos) << result.output;
  }
}

constexpr const char* ANY_TLS12 = "-cipher";
constexpr const char* ANY_TLS13 = "-ciphersuites";

INSTANTIATE_TEST_SUITE_P(
    Table, TlsSuites,
    testing::Values(
        // forward secrecy and authenticated encryption
        SuiteCase{"rsa", "-tls1_2", ANY_TLS12, "ECDHE-RSA-AES128-GCM-SHA256", true},
        SuiteCase{"rsa", "-tls1_2", ANY_TLS12, "ECDHE-RSA-AES256-GCM-SHA384", true},
        SuiteCase{"rsa", "-tls1_2", ANY_TLS12, "ECDHE-RSA-CHACHA20-POLY1305", true},
        SuiteCase{"ec", "-tls1_2", ANY_TLS12, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
        SuiteCase{"ec", "-tls1_2", ANY_TLS12, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
        SuiteCase{"rsa", "-tls1_3", ANY_TLS13, "TLS_AES_128_GCM_SHA256", true},
        SuiteCase{"rsa", "-tls1_3", ANY_TLS13, "TLS_AES_256_GCM_SHA384", true},
        SuiteCase{"ec", "-tls1_3", ANY_TLS13, "TLS_CHACHA20_POLY1305_SHA256", true},
        // static RSA key exchange: no forward secrecy
        SuiteCase{"rsa", "-tls1_2", ANY_TLS12, "AES128-SHA:@SECLEVEL=0", false},
        SuiteCase{"rsa", "-tls1_2", ANY_TLS12, "AES256-SHA256:@SECLEVEL=0", false},
        SuiteCase{"rsa", "-tls1_2", ANY_TLS12, "AES128-GCM-SHA256:@SECLEVEL=0", false},
        // forward secrecy, but CBC without authenticated encryption
        SuiteCase{"rsa", "-tls1_2", ANY_TLS12, "ECDHE-RSA-AES128-SHA:@SECLEVEL=0", false},
        SuiteCase{"ec", "-tls1_2", ANY_TLS12, "ECDHE-ECDSA-AES256-SHA384:@SECLEVEL=0", false},
        // finite-field Diffie-Hellman is not among the allowed key exchanges
        SuiteCase{"rsa", "-tls1_2", ANY_TLS12, "DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", false},
        // old protocol versions, whatever the suite
        SuiteCase{"rsa", "-tls1_1", ANY_TLS12, "ALL:@SECLEVEL=0", false},
        SuiteCase{"rsa", "-tls1", ANY_TLS12, "ALL:@SECLEVEL=0", false},
        SuiteCase{"ec", "-tls1", ANY_TLS12, "ALL:@SECLEVEL=0", false}));

TEST_F(TlsSuites, AClientOfTheProjectStillStartsASessionOverTls) {
  const std::string ca = *dir + "/rsa/server.crt";
  const RelayProcess& relay = *relays.at("rsa");
  const Peer host = join(relay.port(), ca);
  const Peer viewer = join(relay.port(), ca);
  viewer.send("connect_request", {{"target_id", host.id}});
  EXPECT_EQ(host.expect("connect_request").at("viewer_id").as_string(), viewer.id);
}

}  // namespace
}  // namespace zuva::test
