// Slow viewers: two sessions side by side, each host sending 30 frames/s of 100 KB while its
// viewer reads 2 frames/s. One viewer leaves its socket's receive buffer to the kernel (which
// grows it), the other sets 128 KiB. Prints the relay's memory over time and, per frame read,
// how far behind the newest frame its host had sent it is.
#include <cstdio>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "bench_support.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace zuva::bench;

namespace {

struct Run {
  int receive_buffer = 0;
  WsPair peers;
  std::uint32_t last_sent = 0;
  std::vector<std::uint32_t> behind;
};

// The host at 30 frames/s, each frame numbered.
asio::awaitable<void> send_frames(Run& run, Clock::time_point end) {
  asio::steady_timer pace(co_await asio::this_coro::executor);
  auto next = Clock::now();
  std::string frame(100'000, '\0');
  frame[0] = 1;
  run.peers.host->binary(true);
  while (Clock::now() < end) {
    ++run.last_sent;
    std::memcpy(frame.data() + 9, &run.last_sent, sizeof run.last_sent);
    co_await run.peers.host->async_write(asio::buffer(frame), asio::use_awaitable);
    next += std::chrono::milliseconds(33);
    pace.expires_at(next);
    co_await pace.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> session(unsigned short port, Run& run, std::size_t n, Clock::time_point end) {
  auto io = co_await asio::this_coro::executor;
  co_await start_ws_session(port, n, run.peers, run.receive_buffer);

  asio::co_spawn(io, send_frames(run, end), asio::detached);
  asio::steady_timer pace(io);  // the viewer at 2 frames/s
  while (Clock::now() < end) {
    beast::flat_buffer buffer;
    co_await run.peers.viewer->async_read(buffer, asio::use_awaitable);
    std::uint32_t number = 0;
    std::memcpy(&number, static_cast<const char*>(buffer.data().data()) + 9, sizeof number);
    run.behind.push_back(run.last_sent - number);
    pace.expires_after(std::chrono::milliseconds(500));
    co_await pace.async_wait(asio::use_awaitable);
  }
  beast::get_lowest_layer(*run.peers.host).socket().close();
  beast::get_lowest_layer(*run.peers.viewer).socket().close();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 12;
  RelayProcess relay(bench_relay_args({}), free_port());
  asio::io_context io;
  std::vector<long> rss;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  Run runs[2];
  runs[1].receive_buffer = 128 * 1024;
  for (std::size_t i = 0; i < 2; ++i) asio::co_spawn(io, session(relay.port(), runs[i], i, end), asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {  // the relay's memory once a second
    asio::steady_timer tick(io);
    while (Clock::now() < end) {
      rss.push_back(rss_kib(relay.pid()));
      tick.expires_after(std::chrono::seconds(1));
      co_await tick.async_wait(asio::use_awaitable);
    }
  }, asio::detached);
  io.run_until(end + std::chrono::seconds(10));

  std::printf("relay RSS per second (KiB):");
  for (const long v : rss) std::printf(" %ld", v);
  if (rss.size() > 2) std::printf("\nrelay RSS growth from second 2 to the end: %ld KiB", rss.back() - rss[2]);
  std::printf("\n");
  std::printf("the host sends 15 frames while the viewer waits between two reads: a frame sent to the viewer "
              "the moment it reads is 15 behind when it reads again, the least a relay can do\n");
  for (const Run& run : runs) {
    std::printf("viewer with %s receive buffer: host sent %u frames, viewer read %zu; frames behind the newest:",
                run.receive_buffer ? "a 128 KiB" : "the kernel's growing", run.last_sent, run.behind.size());
    for (const auto b : run.behind) std::printf(" %u", b);
    std::printf("\n");
  }
  return 0;
}
