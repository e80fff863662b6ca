// Streaming through the real relay, compared side by side in the same run with the same senders
// writing straight to a WebSocket sink on loopback. For every relay thread count and session count:
//   flat out for a few seconds: frames/s delivered, relay CPU and memory
//   30 frames/s per sender: frames/s delivered and the latency each frame sees, relay minus direct
// then, for every session count, how the flat-out frames/s grow with the threads against linear
// growth from one thread. Each row names the machine's load average when it started: the senders
// and sinks share the machine with the relay (and with whatever else runs on it).
// usage: relay_stream_bench [--sessions 1,10,50,100,200] [--threads 1,4,8,all] [--frame-bytes 170000]
//                           [--client-threads 6] [--seconds 3] [--tls] [--nodes 2]
// "all" starts the relay without --threads (its default, the core count); a relay that does not
// know --threads is benchmarked with --threads all only. --nodes 2: two relay nodes joined through a
// three-server NATS cluster, every viewer on the one and every host on the other (CPU and memory
// are those of both).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>

#include "bench_support.hpp"
#include "support/nats_cluster.hpp"
#include "support/test_certificate.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace zuva::bench;

namespace {

const std::string END_TEXT = R"({"type": "clipboard_update", "payload": {"text": "end"}})";
constexpr auto PACE = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(1000)) / 30;
// Senders write a frame whole, as the client does: one WebSocket frame, masked in big pieces.
constexpr std::size_t SENDER_MASK_BUFFER = 256 * 1024;

struct Options {
  std::vector<int> sessions{1, 10, 50, 100, 200};
  std::vector<int> threads{1, 4, 8, 0};  // 0: the relay's default
  std::size_t frame_bytes = 170'000;
  int client_threads = 6;
  std::chrono::milliseconds length{3000};
  bool tls = false;
  int nodes = 1;
};

std::vector<int> parse_list(const std::string& text) {
  std::vector<int> values;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    values.push_back(item == "all" ? 0 : std::stoi(item));
  }
  return values;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--sessions") {
      options.sessions = parse_list(value());
    } else if (arg == "--threads") {
      options.threads = parse_list(value());
    } else if (arg == "--frame-bytes") {
      options.frame_bytes = std::stoul(value());
    } else if (arg == "--client-threads") {
      options.client_threads = std::stoi(value());
    } else if (arg == "--seconds") {
      options.length = std::chrono::milliseconds(static_cast<long>(std::stod(value()) * 1000));
    } else if (arg == "--tls") {
      options.tls = true;
    } else if (arg == "--nodes") {
      options.nodes = std::stoi(value());
      if (options.nodes != 1 && options.nodes != 2) throw std::runtime_error("--nodes: 1 or 2");
    } else {
      throw std::runtime_error("unknown option " + arg);
    }
  }
  return options;
}

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct Stats {
  std::size_t frames = 0;
  std::vector<double> latency_us;
};

// Sends frames until end (paced when interval > 0), then the end marker. The frame is one buffer
// whose time stamp is rewritten, so that the senders cost little beside the relay.
template <class W>
asio::awaitable<void> send_frames(W& ws, std::size_t frame_bytes, Clock::time_point end, Clock::duration interval) {
  asio::steady_timer pace(co_await asio::this_coro::executor);
  std::string frame(frame_bytes, '\0');
  frame[0] = 1;
  auto next = Clock::now();
  ws.binary(true);
  while (Clock::now() < end) {
    if (interval.count() > 0) {
      pace.expires_at(next);
      co_await pace.async_wait(asio::use_awaitable);
      next += interval;
    }
    const std::int64_t ns = Clock::now().time_since_epoch().count();
    std::memcpy(frame.data() + 9, &ns, sizeof ns);
    co_await ws.async_write(asio::buffer(frame), asio::use_awaitable);
  }
  ws.text(true);
  co_await ws.async_write(asio::buffer(END_TEXT), asio::use_awaitable);
}

// Reads frames until the end marker.
template <class W>
asio::awaitable<void> receive_frames(W& ws, Stats& stats) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    co_await ws.async_read(buffer, asio::use_awaitable);
    if (ws.got_text()) {
      if (beast::buffers_to_string(buffer.data()).find("\"end\"") != std::string::npos) co_return;
      continue;
    }
    std::int64_t ns = 0;
    std::memcpy(&ns, static_cast<const char*>(buffer.data().data()) + 9, sizeof ns);
    const auto sent = Clock::time_point(Clock::duration(ns));
    stats.latency_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    ++stats.frames;
  }
}

// The TLS contexts of one run: the relay's certificate for the sink, and a client that trusts it.
struct Tls {
  explicit Tls(const std::string& dir) : dir(zuva::test::make_certificate_dir(dir)) {
    server.use_certificate_chain_file(dir + "/server.crt");
    server.use_private_key_file(dir + "/server.key", asio::ssl::context::pem);
    client.load_verify_file(dir + "/server.crt");
    client.set_verify_mode(asio::ssl::verify_peer);
  }
  ~Tls() { std::filesystem::remove_all(dir); }
  std::string dir;
  asio::ssl::context server{asio::ssl::context::tls_server};
  asio::ssl::context client{asio::ssl::context::tls_client};
};

template <class W>
std::unique_ptr<W> make_ws(asio::ip::tcp::socket socket, Tls* tls) {
  socket.set_option(asio::ip::tcp::no_delay(true));
  std::unique_ptr<W> ws;
  if constexpr (std::is_same_v<W, TlsWs>) {
    ws = std::make_unique<W>(beast::tcp_stream(std::move(socket)), tls->client);
  } else {
    ws = std::make_unique<W>(beast::tcp_stream(std::move(socket)));
  }
  ws->read_message_max(16 * 1024 * 1024);
  ws->auto_fragment(false);
  ws->write_buffer_bytes(SENDER_MASK_BUFFER);
  return ws;
}

template <class W>
asio::awaitable<std::unique_ptr<W>> open_ws(unsigned short port, asio::ip::address source, Tls* tls) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  socket.open(asio::ip::tcp::v4());
  socket.bind({source, 0});
  co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
  auto ws = make_ws<W>(std::move(socket), tls);
  if constexpr (std::is_same_v<W, TlsWs>) {
    co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  }
  co_await ws->async_handshake("127.0.0.1", "/", asio::use_awaitable);
  co_return ws;
}

template <class W>
asio::awaitable<std::string> next_text(W& ws) {
  beast::flat_buffer buffer;
  co_await ws.async_read(buffer, asio::use_awaitable);
  co_return beast::buffers_to_string(buffer.data());
}

template <class W>
struct Pair {
  std::unique_ptr<W> host;
  std::unique_ptr<W> viewer;
};

template <class W>
asio::awaitable<void> start_session(unsigned short viewer_port, unsigned short host_port, std::size_t n, Pair<W>& pair,
                                    Tls* tls) {
  pair.viewer = co_await open_ws<W>(viewer_port, loopback_source(2 * n), tls);
  pair.host = co_await open_ws<W>(host_port, loopback_source(2 * n + 1), tls);
  co_await next_text(*pair.viewer);
  const auto assign = boost::json::parse(co_await next_text(*pair.host));
  pair.viewer->text(true);
  const std::string request = zuva::test::control_text("connect_request", {{"target_id", assign.at("payload").at("id")}});
  co_await pair.viewer->async_write(asio::buffer(request), asio::use_awaitable);
  co_await next_text(*pair.host);  // connect_request
  pair.host->text(true);
  const std::string accept = zuva::test::control_text("connect_response", {{"accepted", true}});
  co_await pair.host->async_write(asio::buffer(accept), asio::use_awaitable);
  co_await next_text(*pair.host);  // session_started
  co_await next_text(*pair.viewer);
}

// Runs io on count threads until it runs out of work; the limit only guards against a stuck connection.
void run_on_threads(asio::io_context& io, int count, Clock::time_point end) {
  io.restart();
  std::vector<std::thread> threads;
  for (int i = 1; i < count; ++i) threads.emplace_back([&] { io.run_until(end + std::chrono::seconds(20)); });
  io.run_until(end + std::chrono::seconds(20));
  for (auto& thread : threads) thread.join();
}

struct Result {
  double seconds = 0;
  std::size_t frames = 0;
  std::vector<double> latency_us;
  double frames_per_second() const { return static_cast<double>(frames) / seconds; }
  double p(double fraction) const { return percentile(latency_us, fraction) / 1000; }
};

Result collect(const std::vector<Stats>& stats, Clock::time_point start) {
  Result r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const auto& s : stats) {
    r.frames += s.frames;
    r.latency_us.insert(r.latency_us.end(), s.latency_us.begin(), s.latency_us.end());
  }
  return r;
}

// Every pair streams: the host sends, the viewer reads. Each connection is used by one coroutine
// only, and each coroutine has its own Stats, so the io_context may run on several threads.
template <class W>
Result stream(asio::io_context& io, std::vector<Pair<W>>& pairs, const Options& options, Clock::duration interval) {
  std::vector<Stats> stats(pairs.size());
  const auto start = Clock::now();
  const auto end = start + options.length;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    asio::co_spawn(io, send_frames(*pairs[i].host, options.frame_bytes, end, interval), asio::detached);
    asio::co_spawn(io, receive_frames(*pairs[i].viewer, stats[i]), asio::detached);
  }
  run_on_threads(io, options.client_threads, end);
  return collect(stats, start);
}

template <class W>
asio::awaitable<std::unique_ptr<W>> accept_ws(asio::ip::tcp::acceptor& acceptor, Tls* tls) {
  auto socket = co_await acceptor.async_accept(asio::use_awaitable);
  socket.set_option(asio::ip::tcp::no_delay(true));
  std::unique_ptr<W> ws;
  if constexpr (std::is_same_v<W, TlsWs>) {
    ws = std::make_unique<W>(beast::tcp_stream(std::move(socket)), tls->server);
    co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
  } else {
    ws = std::make_unique<W>(beast::tcp_stream(std::move(socket)));
  }
  ws->read_message_max(16 * 1024 * 1024);
  co_await ws->async_accept(asio::use_awaitable);
  co_return ws;
}

// The same senders straight into a WebSocket sink on loopback: pairs whose viewer end is accepted here.
template <class W>
Result direct(int sessions, const Options& options, Tls* tls, Clock::duration interval) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::vector<Pair<W>> pairs(sessions);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (std::size_t i = 0; i < pairs.size(); ++i) {
          std::tie(pairs[i].viewer, pairs[i].host) = co_await (
              accept_ws<W>(acceptor, tls) && open_ws<W>(acceptor.local_endpoint().port(), loopback_source(2 * i + 1), tls));
        }
      },
      asio::detached);
  io.run();
  return stream(io, pairs, options, interval);
}

struct Measured {
  Result result;
  double cpu_percent = 0;  // of one core
  double rss_mib = 0;
};

// One relay, or two nodes of a cluster: viewers connect to the first, hosts to the last.
struct Relays {
  std::unique_ptr<zuva::test::NatsCluster> nats;
  std::vector<std::unique_ptr<zuva::test::RelayProcess>> nodes;
  unsigned short viewer_port() const { return nodes.front()->port(); }
  unsigned short host_port() const { return nodes.back()->port(); }
  double cpu_seconds() const {
    double seconds = 0;
    for (const auto& node : nodes) seconds += process_cpu_seconds(node->pid());
    return seconds;
  }
  double rss_mib() const {
    double mib = 0;
    for (const auto& node : nodes) mib += static_cast<double>(rss_kib(node->pid())) / 1024;
    return mib;
  }
};

template <class W>
Measured through_relay(const Relays& relays, asio::io_context& io, std::vector<Pair<W>>& pairs, const Options& options,
                       Clock::duration interval) {
  const double cpu_before = relays.cpu_seconds();
  Measured m{stream(io, pairs, options, interval)};
  m.cpu_percent = 100 * (relays.cpu_seconds() - cpu_before) / m.result.seconds;
  m.rss_mib = relays.rss_mib();
  return m;
}

std::vector<std::string> relay_args(int threads, Tls* tls) {
  std::vector<std::string> extra;
  if (threads > 0) extra = {"--threads", std::to_string(threads)};
  if (tls == nullptr) return bench_relay_args(extra);
  std::vector<std::string> args = {"--cert", tls->dir + "/server.crt", "--key", tls->dir + "/server.key",
                                   "--log-level", "warning"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

Relays start_relays(int threads, Tls* tls, int nodes) {
  Relays relays;
  if (nodes == 1) {
    relays.nodes.push_back(std::make_unique<zuva::test::RelayProcess>(relay_args(threads, tls), free_port()));
    return relays;
  }
  relays.nats = std::make_unique<zuva::test::NatsCluster>(3);
  for (int node = 0; node < nodes; ++node) {
    std::vector<std::string> args = relay_args(threads, tls);
    for (const std::string& arg : {std::string("--cluster"), relays.nats->urls(), std::string("--node-name"),
                                   "node" + std::to_string(node)}) {
      args.push_back(arg);
    }
    relays.nodes.push_back(std::make_unique<zuva::test::RelayProcess>(args, free_port(), std::chrono::seconds(40)));
  }
  return relays;
}

std::string threads_name(int threads) { return threads > 0 ? std::to_string(threads) : "all"; }

int thread_count(int threads) { return threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency()); }

double load_average() {
  double load = 0;
  return getloadavg(&load, 1) == 1 ? load : -1;
}

// Flat-out frames/s by session count, then by the number of relay threads ("all" counted).
using FlatOut = std::map<int, std::map<int, double>>;

// Linear growth: n threads deliver n times what one thread does.
void print_scaling(const FlatOut& flat_out) {
  std::printf("\nflat out, frames/s by relay threads (all: %d); x1: against one thread; linear: x1 divided by the threads\n",
              thread_count(0));
  std::printf("%-8s", "sessions");
  for (std::size_t i = 0; i < flat_out.begin()->second.size(); ++i) {
    std::printf(" | %-8s %8s %6s %6s", "threads", "frames/s", "x1", "linear");
  }
  std::printf("\n");
  for (const auto& [sessions, by_threads] : flat_out) {
    const auto one = by_threads.find(1);
    std::printf("%-8d", sessions);
    for (const auto& [threads, fps] : by_threads) {
      const double times = one == by_threads.end() ? 0 : fps / one->second;
      std::printf(" | %-8d %8.0f %6.2f %6.2f", threads, fps, times, times / threads);
    }
    std::printf("\n");
  }
}

template <class W>
void run(const Options& options, Tls* tls) {
  std::printf("%zu-byte frames, %s, %d client threads, %s; latency of the relay minus direct (added) in ms\n",
              options.frame_bytes, tls != nullptr ? "wss" : "ws", options.client_threads,
              options.nodes == 1 ? "one relay node" : "viewers and hosts on two relay nodes");
  std::printf("%-7s %-8s %5s | %-46s | %s\n", "", "", "", "flat out (frames/s)",
              "30 fps per sender (frames/s; latency ms)");
  std::printf("%-7s %-8s %5s | %8s %8s %6s %6s %6s | %6s %8s %8s %8s %8s %8s %8s %8s %6s %6s\n", "threads",
              "sessions", "load", "relay", "direct", "ratio", "CPU%", "MiB", "asked", "relay", "p50", "p99", "direct50",
              "direct99", "added50", "added99", "CPU%", "MiB");
  FlatOut flat_out;
  for (const int threads : options.threads) {
    for (const int sessions : options.sessions) {
      const double load = load_average();
      const Relays relay = start_relays(threads, tls, options.nodes);
      asio::io_context io;  // before the pairs: their sockets must go first
      std::vector<Pair<W>> pairs(sessions);
      for (int i = 0; i < sessions; ++i) {
        asio::co_spawn(io, start_session(relay.viewer_port(), relay.host_port(), i, pairs[i], tls), asio::detached);
      }
      io.run();
      const Measured flat = through_relay(relay, io, pairs, options, Clock::duration::zero());
      const Result flat_direct = direct<W>(sessions, options, tls, Clock::duration::zero());
      const Measured paced = through_relay(relay, io, pairs, options, PACE);
      const Result paced_direct = direct<W>(sessions, options, tls, PACE);
      const Result& r = paced.result;
      flat_out[sessions][thread_count(threads)] = flat.result.frames_per_second();
      std::printf(
          "%-7s %-8d %5.1f | %8.0f %8.0f %6.2f %6.0f %6.0f | %6d %8.0f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %6.0f %6.0f\n",
          threads_name(threads).c_str(), sessions, load, flat.result.frames_per_second(),
          flat_direct.frames_per_second(), flat.result.frames_per_second() / flat_direct.frames_per_second(),
          flat.cpu_percent, flat.rss_mib, sessions * 30, r.frames_per_second(), r.p(0.5), r.p(0.99),
          paced_direct.p(0.5), paced_direct.p(0.99), r.p(0.5) - paced_direct.p(0.5), r.p(0.99) - paced_direct.p(0.99),
          paced.cpu_percent, paced.rss_mib);
    }
  }
  print_scaling(flat_out);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  raise_file_limit();
  Options options;
  try {
    options = parse_options(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "relay_stream_bench: %s\n", e.what());
    return 2;
  }
  if (!options.tls) {
    run<PlainWs>(options, nullptr);
    return 0;
  }
  Tls tls(std::filesystem::temp_directory_path() / ("zuva-stream-bench-" + std::to_string(getpid())));
  run<TlsWs>(options, &tls);
  return 0;
}
