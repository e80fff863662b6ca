// The relay server: listens, accepts, and spreads the connections over its threads: the given
// io_context's, where the hub and everything shared run, and --threads minus one more of its own.
// Only the given io_context's thread may call it. Must outlive that io_context's run; its
// destruction waits for its own threads.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "relay/settings.hpp"

namespace zuva {

class RelayServer {
 public:
  // Loads the certificate (unless plain) and binds. Throws std::runtime_error with a clear message.
  RelayServer(boost::asio::io_context& io, const RelayOptions& options);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  boost::asio::ip::tcp::endpoint local_endpoint() const;
  // Where /healthz and /metrics are served, when they are.
  std::optional<boost::asio::ip::tcp::endpoint> metrics_endpoint() const;
  void start();
  // Stops accepting and closes every connection normally; connections that do not finish their
  // close within the close timeout are dropped. The io_context then runs out of work.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace zuva
