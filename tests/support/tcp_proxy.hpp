// A TCP forwarder on loopback for tests that must cut a client's connection the way a network
// does, or give it a slow link towards the client, or spread connections over several servers as a
// load balancer does. Runs on its own thread; every public operation
// is safe from the test's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace zuva::test {

class TcpProxy {
 public:
  // Listens on 127.0.0.1:listen_port (0 = any free port) and forwards to 127.0.0.1:target_port.
  // down_bytes_per_second > 0: what the target sends reaches the client at that rate, through
  // small buffers, as over a slow link (so the target feels the back-pressure soon).
  // up_delay > 0: what the client sends reaches the target that much later. A piece waits out the
  // delay before the next one is read, so sparse traffic (pings) is late by exactly the delay and
  // busy traffic by more.
  TcpProxy(std::uint16_t listen_port, std::uint16_t target_port, std::size_t down_bytes_per_second = 0,
           std::chrono::milliseconds up_delay = {});
  // Listens on any free port and hands the connections to the targets in turn; a target that
  // refuses the connection is skipped for the next one, as a load balancer's health check would.
  explicit TcpProxy(std::vector<std::uint16_t> target_ports);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  std::uint16_t port() const { return _port; }
  // Resets every connection open now (both sides see the TCP connection drop); new ones still pass.
  void cut_all();
  // While refusing, a new connection is closed as soon as it is accepted, before it reaches the
  // target: the client sees its connect fail, as while a network is down.
  void set_refusing(bool refusing) { _refusing = refusing; }
  // Bytes carried from the client side to the target, and back.
  std::uint64_t bytes_up() const { return _bytes_up; }
  std::uint64_t bytes_down() const { return _bytes_down; }
  int connections_accepted() const { return _accepted; }

 private:
  struct Link;
  void _accept();
  // To the next target; attempts: how many targets may still be tried.
  void _connect(const std::shared_ptr<Link>& link, std::size_t attempts);

  boost::asio::io_context _io;
  boost::asio::ip::tcp::acceptor _acceptor;
  std::uint16_t _port = 0;
  std::vector<std::uint16_t> _targets;
  std::size_t _next_target = 0;  // proxy thread only
  std::size_t _down_rate = 0;
  std::chrono::milliseconds _up_delay{};
  std::atomic<std::uint64_t> _bytes_up{0};
  std::atomic<std::uint64_t> _bytes_down{0};
  std::atomic<int> _accepted{0};
  std::atomic<bool> _refusing{false};
  std::vector<std::weak_ptr<Link>> _links;  // proxy thread only
  std::thread _thread;
};

}  // namespace zuva::test
