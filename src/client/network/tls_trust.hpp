// The client's TLS trust: a certificate file pinned in place of the system store, or the system
// store with host-name checks. Network thread only; the context lives as long as its streams.
#pragma once

#include <filesystem>
#include <memory>

#include <boost/asio/ssl/context.hpp>

namespace zuva {

struct TlsTrust {
  std::shared_ptr<boost::asio::ssl::context> context;
  // Pinned: the peer must verify against the file's certificates only; its host name is not compared.
  // Otherwise the stream must check the host name and send it as SNI.
  bool pinned = false;
};

// Reads certificate_file when it exists, else falls back to the system store.
// Throws std::runtime_error for a file that exists but cannot be read or holds no certificate.
TlsTrust make_tls_trust(const std::filesystem::path& certificate_file);

}  // namespace zuva
