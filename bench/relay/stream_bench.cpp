// Streaming through the real relay: 50 sessions, each host sending 100 KB frames, compared side by
// side with the same senders writing straight to a WebSocket sink on loopback.
//   phase 1: flat out for a few seconds: frames/s and MB/s delivered, relay CPU
//   phase 2: 30 frames/s per sender: the latency each frame sees, relay minus direct
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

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

constexpr int SESSIONS = 50;
constexpr std::size_t FRAME_SIZE = 100'000;
const std::string END_TEXT = R"({"type": "clipboard_update", "payload": {"text": "end"}})";

struct Stats {
  std::size_t frames = 0;
  std::size_t bytes = 0;
  std::vector<double> latency_us;
};

std::string make_frame(Clock::time_point sent) {
  std::string frame(FRAME_SIZE, '\0');
  frame[0] = 1;
  const std::int64_t ns = sent.time_since_epoch().count();
  std::memcpy(frame.data() + 9, &ns, sizeof ns);
  return frame;
}

// Sends frames until end (paced when interval > 0), then the end marker.
asio::awaitable<void> send_frames(Ws& ws, Clock::time_point end, Clock::duration interval) {
  asio::steady_timer pace(co_await asio::this_coro::executor);
  auto next = Clock::now();
  ws.binary(true);
  while (Clock::now() < end) {
    if (interval.count() > 0) {
      pace.expires_at(next);
      co_await pace.async_wait(asio::use_awaitable);
      next += interval;
    }
    const std::string frame = make_frame(Clock::now());
    co_await ws.async_write(asio::buffer(frame), asio::use_awaitable);
  }
  ws.text(true);
  co_await ws.async_write(asio::buffer(END_TEXT), asio::use_awaitable);
}

// Reads frames until the end marker.
asio::awaitable<void> receive_frames(Ws& ws, Stats& stats) {
  for (;;) {
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);
    if (ws.got_text()) {
      if (beast::buffers_to_string(buffer.data()).find("\"end\"") != std::string::npos) co_return;
      continue;
    }
    const auto* data = static_cast<const char*>(buffer.data().data());
    std::int64_t ns = 0;
    std::memcpy(&ns, data + 9, sizeof ns);
    const auto sent = Clock::time_point(Clock::duration(ns));
    stats.latency_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    ++stats.frames;
    stats.bytes += buffer.size();
  }
}

void run_bounded(asio::io_context& io, Clock::time_point end) {
  // Every phase ends by itself; the limit only guards against a stuck connection.
  io.run_until(end + std::chrono::seconds(20));
}

// A WebSocket sink: accepts connections and reads frames, like a viewer without a relay between.
class Sink {
 public:
  Sink() : _acceptor(_io, {asio::ip::make_address("127.0.0.1"), 0}) {}
  unsigned short port() const { return _acceptor.local_endpoint().port(); }
  // Accepts count connections and reads each to its end marker on its own thread.
  void start(int count, std::vector<Stats>& stats) {
    _io.restart();
    asio::co_spawn(
        _io,
        [this, count, &stats]() -> asio::awaitable<void> {
          for (int i = 0; i < count; ++i) {
            auto socket = co_await _acceptor.async_accept(asio::use_awaitable);
            socket.set_option(asio::ip::tcp::no_delay(true));
            auto ws = std::make_shared<Ws>(beast::tcp_stream(std::move(socket)));
            ws->read_message_max(16 * 1024 * 1024);
            co_await ws->async_accept(asio::use_awaitable);
            asio::co_spawn(
                _io, [ws, &s = stats[i]]() -> asio::awaitable<void> { co_await receive_frames(*ws, s); },
                asio::detached);
          }
        },
        asio::detached);
    _thread = std::thread([this] { run_bounded(_io, Clock::now() + std::chrono::seconds(30)); });
  }
  void join() { _thread.join(); }

 private:
  asio::io_context _io;
  asio::ip::tcp::acceptor _acceptor;
  std::thread _thread;
};

struct Result {
  double seconds = 0;
  std::size_t frames = 0;
  std::size_t bytes = 0;
  std::vector<double> latency_us;
};

Result collect(const std::vector<Stats>& stats, double seconds) {
  Result r;
  r.seconds = seconds;
  for (const auto& s : stats) {
    r.frames += s.frames;
    r.bytes += s.bytes;
    r.latency_us.insert(r.latency_us.end(), s.latency_us.begin(), s.latency_us.end());
  }
  return r;
}

// io is the context the pairs' sockets belong to; two threads run it (each connection is used by
// one coroutine only, and each coroutine has its own Stats).
Result through_relay(asio::io_context& io, std::vector<WsPair>& pairs, std::chrono::milliseconds length,
                     Clock::duration interval) {
  std::vector<Stats> stats(pairs.size());
  io.restart();
  const auto start = Clock::now();
  const auto end = start + length;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    asio::co_spawn(io, send_frames(*pairs[i].host, end, interval), asio::detached);
    asio::co_spawn(io, receive_frames(*pairs[i].viewer, stats[i]), asio::detached);
  }
  std::thread second([&] { run_bounded(io, end); });
  run_bounded(io, end);
  second.join();
  return collect(stats, std::chrono::duration<double>(Clock::now() - start).count());
}

Result direct(std::chrono::milliseconds length, Clock::duration interval) {
  Sink sink;
  std::vector<Stats> stats(SESSIONS);
  sink.start(SESSIONS, stats);
  asio::io_context hosts;
  std::vector<std::unique_ptr<Ws>> senders(SESSIONS);
  for (int i = 0; i < SESSIONS; ++i) {
    asio::co_spawn(hosts, [&, i]() -> asio::awaitable<void> {
      senders[i] = co_await connect_ws(sink.port(), loopback_source(i));
    }, asio::detached);
  }
  hosts.run();
  hosts.restart();
  const auto start = Clock::now();
  const auto end = start + length;
  for (auto& ws : senders) asio::co_spawn(hosts, send_frames(*ws, end, interval), asio::detached);
  run_bounded(hosts, end);
  sink.join();
  return collect(stats, std::chrono::duration<double>(Clock::now() - start).count());
}

void print(const char* name, const Result& r) {
  std::printf("%-28s %8.0f frames/s %9.1f MB/s   latency p50 %8.2f ms  p99 %8.2f ms  (%zu frames)\n", name,
              static_cast<double>(r.frames) / r.seconds, static_cast<double>(r.bytes) / r.seconds / 1e6,
              percentile(r.latency_us, 0.5) / 1000, percentile(r.latency_us, 0.99) / 1000, r.frames);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  raise_file_limit();
  RelayProcess relay(bench_relay_args({}), free_port());
  asio::io_context io;  // before the pairs: their sockets must go first
  std::vector<WsPair> pairs(SESSIONS);
  for (int i = 0; i < SESSIONS; ++i) asio::co_spawn(io, start_ws_session(relay.port(), i, pairs[i]), asio::detached);
  io.run();
  std::printf("%d sessions, %zu-byte frames\n", SESSIONS, FRAME_SIZE);

  const auto flat_length = std::chrono::milliseconds(4000);
  const double cpu_before = process_cpu_seconds(relay.pid());
  const Result relayed = through_relay(io, pairs, flat_length, Clock::duration::zero());
  const double relay_cpu = process_cpu_seconds(relay.pid()) - cpu_before;
  const Result straight = direct(flat_length, Clock::duration::zero());
  std::printf("flat out:\n");
  print("  through the relay", relayed);
  print("  direct loopback WebSocket", straight);
  std::printf("  relay CPU: %.2f s over %.2f s = %.0f%% of one core; relay/direct throughput %.2f\n", relay_cpu,
              relayed.seconds, 100 * relay_cpu / relayed.seconds,
              (static_cast<double>(relayed.bytes) / relayed.seconds) / (static_cast<double>(straight.bytes) / straight.seconds));

  const auto paced_length = std::chrono::milliseconds(3000);
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(1000) / 30);
  const double paced_cpu_before = process_cpu_seconds(relay.pid());
  const Result relayed_paced = through_relay(io, pairs, paced_length, interval);
  const double paced_cpu = process_cpu_seconds(relay.pid()) - paced_cpu_before;
  const Result straight_paced = direct(paced_length, interval);
  std::printf("30 frames/s per sender:\n");
  print("  through the relay", relayed_paced);
  print("  direct loopback WebSocket", straight_paced);
  std::printf("  added by the relay: p50 %.2f ms, p99 %.2f ms; relay CPU %.0f%% of one core\n",
              (percentile(relayed_paced.latency_us, 0.5) - percentile(straight_paced.latency_us, 0.5)) / 1000,
              (percentile(relayed_paced.latency_us, 0.99) - percentile(straight_paced.latency_us, 0.99)) / 1000,
              100 * paced_cpu / relayed_paced.seconds);
  return 0;
}
