// Self-signed certificates for localhost made with the openssl tool, for TLS tests of the relay.
// One test thread only.
#pragma once

#include <string>
#include <vector>

namespace zuva::test {

inline const std::vector<std::string> EC_KEY = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
inline const std::vector<std::string> RSA_KEY = {"-newkey", "rsa:2048"};

// Writes dir/server.crt and dir/server.key (creating dir) with a key made by key_args; returns dir.
std::string make_certificate(const std::string& dir, const std::vector<std::string>& key_args = EC_KEY);

}  // namespace zuva::test
