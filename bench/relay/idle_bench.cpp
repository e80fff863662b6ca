// Memory per idle connected client: N WebSocket clients (default 10000) connect to the real relay
// on loopback and stay idle; the relay's resident memory is read before and after.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "bench_support.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace zuva::bench;

// Connects the clients in bounded batches, all on this thread, so the counters need no locks. The
// exit status is 1 if a connection failed.
int main(int argc, char** argv) {
  const std::size_t clients = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
  const auto time_limit = std::chrono::seconds(60);
  raise_file_limit();
  // The spare 100 keeps both limits clear of the client count: 10,000 clients run under a limit of
  // 10,100.
  RelayProcess relay(bench_relay_args({"--max-clients", std::to_string(clients + 100), "--max-per-address",
                                      std::to_string(clients + 100)}),
                     free_port());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Read before the first client connects, so that the relay's own start-up memory is left out of
  // the difference.
  const long rss_before = rss_kib(relay.pid());

  asio::io_context io;
  std::vector<std::unique_ptr<Ws>> sockets(clients);
  std::size_t connected = 0, failed = 0, in_flight = 0, next = 0;
  constexpr std::size_t BATCH = 256;  // stay under the listen backlog
  const auto started = Clock::now();
  // Fills the free places of the batch. Each finished connection gives its place back and calls
  // this again, so at most 256 handshakes are under way until the clients or the time run out.
  std::function<void()> launch = [&] {
    while (in_flight < BATCH && next < clients && Clock::now() - started < time_limit) {
      const std::size_t n = next++;
      ++in_flight;
      asio::co_spawn(
          io,
          [&, n]() -> asio::awaitable<void> {
            auto ws = co_await connect_ws(relay.port(), loopback_source(n));
            co_await read_text(*ws);  // assign_id
            // Kept until the end, as destroying the stream would close the connection. The index n
            // is captured by value because next moves on.
            sockets[n] = std::move(ws);
          },
          [&](std::exception_ptr e) {
            --in_flight;
            e ? ++failed : ++connected;
            launch();
          });
    }
  };
  launch();
  while ((connected + failed < clients) && Clock::now() - started < time_limit) {
    io.run_for(std::chrono::milliseconds(100));
  }
  const double connect_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Let the relay settle, then read its memory with everyone idle.
  io.run_for(std::chrono::seconds(1));
  const long rss_after = rss_kib(relay.pid());
  std::printf("idle clients: %zu connected, %zu failed, in %.2f s\n", connected, failed, connect_seconds);
  std::printf("relay RSS: %ld KiB before, %ld KiB with the clients connected\n", rss_before, rss_after);
  // Guards the division: growth of 120,000 KiB over 10,000 connected clients prints 12.00.
  if (connected > 0) {
    std::printf("memory per idle client: %.2f KiB\n",
                static_cast<double>(rss_after - rss_before) / static_cast<double>(connected));
  }
  // Closes the TCP sockets directly, without a WebSocket closing handshake for each client.
  for (auto& ws : sockets) {
    if (ws) beast::get_lowest_layer(*ws).socket().close();
  }
  return failed == 0 ? 0 : 1;
}
