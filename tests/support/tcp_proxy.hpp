// A TCP forwarder on loopback for tests and benchmarks that must cut a client's connection the way
// a network does, put a slow link with a round trip between the client and its target, or spread
// connections over several servers as a load balancer does. Runs on its own thread; every public
// operation is safe from the caller's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace zuva::test {

// One direction of a link: it carries `bytes_per_second` (0: as fast as the bytes come), delivers
// every byte `one_way` after the link sent it, and queues at most `queue_bytes` before the link
// (beyond that the sender feels back-pressure, as from a full router queue). The default shape
// forwards at once.
struct LinkShape {
  double bytes_per_second = 0;
  std::chrono::microseconds one_way{0};
  std::size_t queue_bytes = 0;
};

class TcpProxy {
 public:
  // Listens on 127.0.0.1:listen_port (0 = any free port) and forwards to 127.0.0.1:target_port;
  // `up` shapes what the client sends to the target, `down` what comes back.
  TcpProxy(std::uint16_t listen_port, std::uint16_t target_port, LinkShape up = {}, LinkShape down = {});
  // Resets every connection (both sides see it drop).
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
  // From now on every byte the target sends towards clients is kept (as it left the target, in order
  // per connection), for tests that search what a relay forwards; carried_down returns them.
  void record_down() { _down_record.on = true; }
  std::string carried_down() const;

 private:
  struct Direction;
  struct Link;
  void _accept();
  void _cut_links();
  // To the next target; attempts: how many targets may still be tried.
  void _connect(const std::shared_ptr<Link>& link, std::size_t attempts);

  boost::asio::io_context _io;
  boost::asio::ip::tcp::acceptor _acceptor;
  std::uint16_t _port = 0;
  std::vector<std::uint16_t> _targets;
  std::size_t _next_target = 0;  // proxy thread only
  LinkShape _up;
  LinkShape _down;
  std::atomic<std::uint64_t> _bytes_up{0};
  std::atomic<std::uint64_t> _bytes_down{0};
  std::atomic<int> _accepted{0};
  std::atomic<bool> _refusing{false};
  struct Record {
    std::atomic<bool> on{false};
    mutable std::mutex lock;
    std::string bytes;
  };
  Record _down_record;
  std::vector<std::weak_ptr<Link>> _links;  // proxy thread only
  std::thread _thread;
};

}  // namespace zuva::test
