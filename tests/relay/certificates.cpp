/*
 * Runs the openssl command line tool to write a short-lived self-signed certificate for localhost
 * and its unencrypted key, and throws if the tool fails.
 */
#include "relay/certificates.hpp"

#include <filesystem>
#include <stdexcept>

#include "support/process.hpp"

namespace zuva::test {

std::string make_certificate(const std::string& dir, const std::vector<std::string>& key_args) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> argv = {"openssl", "req", "-x509"};
  argv.insert(argv.end(), key_args.begin(), key_args.end());
  for (const char* arg : {"-nodes", "-days", "1", "-subj", "/CN=localhost", "-addext",
                                 "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout"}) {
    argv.push_back(arg);
  }
  // The loop above ends with -keyout, so the key's path must be the first element added here.
  argv.insert(argv.end(), {dir + "/server.key", "-out", dir + "/server.crt"});
  if (run_command(argv).exit_code != 0) throw std::runtime_error("openssl could not make a certificate in " + dir);
  return dir;
}

}  // namespace zuva::test
