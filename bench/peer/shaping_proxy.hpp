// A TCP forwarder on loopback that behaves as a slow link with a round trip: each direction
// carries `bytes_per_second`, delivers every byte `one_way` after the link sent it, and queues at
// most `queue_bytes` before the link (beyond that the sender feels back-pressure, as from a full
// router queue). Runs on its own thread; every public operation is safe from the caller's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace zuva::bench {

struct LinkShape {
  double bytes_per_second = 0;
  std::chrono::microseconds one_way{0};
  std::size_t queue_bytes = 0;
};

// A home link of `megabits` per second each way with `round_trip` and 100 ms of queue.
LinkShape home_link(double megabits, std::chrono::milliseconds round_trip);

class ShapingProxy {
 public:
  // Listens on 127.0.0.1:listen_port (0 = any free port) and forwards to 127.0.0.1:target_port.
  ShapingProxy(std::uint16_t listen_port, std::uint16_t target_port, LinkShape shape);
  // Resets every connection (both sides see it drop).
  ~ShapingProxy();
  ShapingProxy(const ShapingProxy&) = delete;
  ShapingProxy& operator=(const ShapingProxy&) = delete;

  std::uint16_t port() const { return _port; }
  // Bytes carried from the client side to the target, and back.
  std::uint64_t bytes_up() const { return _bytes_up; }
  std::uint64_t bytes_down() const { return _bytes_down; }

 private:
  struct Direction;
  struct Link;
  void _accept();

  boost::asio::io_context _io;
  boost::asio::ip::tcp::acceptor _acceptor;
  std::uint16_t _port = 0;
  std::uint16_t _target_port = 0;
  LinkShape _shape;
  std::atomic<std::uint64_t> _bytes_up{0};
  std::atomic<std::uint64_t> _bytes_down{0};
  std::vector<std::weak_ptr<Link>> _links;  // proxy thread only
  std::thread _thread;
};

}  // namespace zuva::bench
