// The operator's endpoint on a port of its own, plain HTTP: GET /healthz answers "ok", GET
// /metrics the Prometheus text. io_context thread only; the render callback must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace zuva {

class MetricsServer {
 public:
  using Render = std::function<std::string()>;  // the metrics text at the moment of asking

  // Binds at once; throws std::runtime_error with a clear message.
  MetricsServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint, Render render);
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  boost::asio::ip::tcp::endpoint local_endpoint() const { return _acceptor.local_endpoint(); }
  void start();
  // Stops accepting and closes the requests being served.
  void stop();

 private:
  boost::asio::awaitable<void> _accept_loop();
  boost::asio::awaitable<void> _serve(boost::asio::ip::tcp::socket socket);

  boost::asio::io_context& _io;
  boost::asio::ip::tcp::acceptor _acceptor;
  Render _render;
  std::unordered_map<std::uint64_t, boost::asio::ip::tcp::socket*> _serving;
  std::uint64_t _last_serial = 0;
  bool _stopping = false;
};

}  // namespace zuva
