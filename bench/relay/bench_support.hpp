// Shared pieces of the relay benchmarks: the real relay as a child process, its memory and CPU
// from /proc, and async WebSocket clients on loopback. Benchmark main thread unless stated.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "support/process.hpp"

namespace zuva::bench {

using Ws = boost::beast::websocket::stream<boost::beast::tcp_stream>;
using Clock = std::chrono::steady_clock;

class RelayChild {
 public:
  explicit RelayChild(std::vector<std::string> extra_args);
  unsigned short port() const { return _port; }
  pid_t pid() const { return _process->pid(); }

 private:
  unsigned short _port = 0;
  std::unique_ptr<test::ChildProcess> _process;
};

void raise_file_limit();
long rss_kib(pid_t pid);
double cpu_seconds(pid_t pid);  // user + system time so far
// A loopback source address 127.0.0.(1 + n % 16), so that many connections never run out of ports.
boost::asio::ip::address loopback_source(std::size_t n);

// Connects from the given source and completes the WebSocket handshake; receive_buffer > 0 sets
// the socket's receive buffer (and so turns off the kernel's growing of it).
boost::asio::awaitable<std::unique_ptr<Ws>> connect_ws(unsigned short port, boost::asio::ip::address source,
                                                       int receive_buffer = 0);
// Reads one message; returns its text (throws on failure).
boost::asio::awaitable<std::string> read_text(Ws& ws);

// The value at a fraction (0..1) of sorted samples.
double percentile(std::vector<double> samples, double fraction);

}  // namespace zuva::bench
