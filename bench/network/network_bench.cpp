// Loopback figures of the server connection: the round trip of a small control message and the
// throughput of 100 KB binary frames in both directions, over ws:// and wss:// side by side.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/network/connection.hpp"
#include "shared/log.hpp"
#include "support/percentile.hpp"
#include "support/process_usage.hpp"
#include "support/ws_test_server.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using zuva::Connection;
using zuva::ConnectionSettings;
using zuva::ControlMessage;
using zuva::FrameMessage;
using zuva::test::seconds_since;

constexpr int ROUND_TRIPS = 2000;
constexpr int FRAMES = 400;
// 102400 bytes, so the 400 frames carry 40.96 MB in each direction.
constexpr std::size_t FRAME_SIZE = 100 * 1024;

struct Figures {
  double round_trip_median_us = 0;
  double round_trip_p99_us = 0;
  double upload_mb_per_s = 0;    // client -> peer, send_frame
  double download_mb_per_s = 0;  // peer -> client, read loop and frame callback
};

// Wakes a waiting coroutine from a callback on the same thread.
struct Signal {
  // The expiry is the far end of the clock, so the wait ends through fire() and not by time. The
  // cancelled wait reports an error code, which as_tuple returns as a value instead of throwing.
  explicit Signal(const asio::any_io_executor& ex) : timer(ex, Clock::time_point::max()) {}
  asio::awaitable<void> wait() {
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    timer.expires_at(Clock::time_point::max());
  }
  // Cancelling wakes only a wait already in progress; a fire with nobody waiting is not
  // remembered. Callers therefore check their counter before they wait.
  void fire() { timer.cancel(); }
  asio::steady_timer timer;
};

// Takes the three measurements in turn over one connection. run() drives the executor from a
// single thread, so the plain counters shared with the callbacks need no lock as long as those run
// on it. The server and the figures are held by reference and must outlive the coroutine.
asio::awaitable<void> measure(zuva::test::WsTestServer& server, ConnectionSettings settings, Figures& figures) {
  const auto ex = co_await asio::this_coro::executor;
  auto connection = std::make_shared<Connection>(ex, server.url(), settings);
  Signal got(ex);
  int controls = 0;
  int frames = 0;
  connection->set_on_control([&](ControlMessage) -> asio::awaitable<void> {
    ++controls;
    got.fire();
    co_return;
  });
  connection->set_on_frame([&](FrameMessage) {
    // Fires once, at the last frame, so the download wakes a single time and not per frame.
    if (++frames == FRAMES) got.fire();
  });
  co_await connection->connect();
  // The read loop runs beside this coroutine; were it awaited here, the pings below would not
  // start until it ended.
  asio::co_spawn(ex, connection->listen(), asio::detached);

  // Round trip: the peer echoes each message back.
  server.set_echoing(true);
  ControlMessage ping;
  ping.type = zuva::MessageType::INPUT_EVENT;
  ping.payload.as_object()["action"] = "mouse_move";
  ping.payload.as_object()["x"] = 100;
  ping.payload.as_object()["y"] = 200;
  std::vector<double> samples;
  for (int i = 0; i < ROUND_TRIPS; ++i) {
    const auto start = Clock::now();
    co_await connection->send_control(ping);
    // The echo may arrive while send_control is still suspended. For i = 0, controls is then
    // already 1 and the wait is skipped; waiting anyway would hang, since the next ping is sent
    // only after this one.
    if (controls <= i) co_await got.wait();
    samples.push_back(seconds_since(start) * 1e6);
  }
  // Turned off before the upload, whose figure is meant for one direction only.
  server.set_echoing(false);
  figures.round_trip_median_us = zuva::test::percentile(samples, 0.5);
  figures.round_trip_p99_us = zuva::test::percentile(samples, 0.99);

  // Upload: every send queued at once, timed until the peer has read them all.
  const FrameMessage frame{1920, 1080, std::vector<std::uint8_t>(FRAME_SIZE - 9, 0x5A)};
  // The count already includes the pings, so the upload is measured as growth from here.
  const std::size_t before = server.received_count();
  auto start = Clock::now();
  for (int i = 0; i < FRAMES; ++i) asio::co_spawn(ex, connection->send_frame(frame), asio::detached);
  asio::steady_timer poll(ex);
  while (server.received_count() < before + FRAMES) {
    poll.expires_after(std::chrono::microseconds(200));
    // Suspending hands the thread back to the queued sends; a blocking sleep would stall the very
    // work being timed. The polling step can add around 200 us to the measured time.
    co_await poll.async_wait(asio::use_awaitable);
  }
  // Megabytes are 10^6 bytes: 40,960,000 bytes in 0.05 s give 819.2.
  figures.upload_mb_per_s = FRAMES * FRAME_SIZE / seconds_since(start) / 1e6;

  // Download: the peer sends, the read loop decodes and hands every frame to the callback.
  const auto bytes = frame.to_bytes();
  start = Clock::now();
  for (int i = 0; i < FRAMES; ++i) server.send_binary(bytes);
  if (frames < FRAMES) co_await got.wait();
  figures.download_mb_per_s = FRAMES * FRAME_SIZE / seconds_since(start) / 1e6;

  // io.run() in run() returns only when no work is left, the detached read loop included, so the
  // connection has to be closed first.
  co_await connection->close();
}

// Each call has its own server, certificate and io_context, so the two runs share no connection
// state. The certificate file is written before the client starts, for the plain run as well, and
// the second call writes to the same path.
Figures run(bool tls, const std::filesystem::path& certificate_file) {
  const auto certificate = zuva::test::make_self_signed_certificate();
  zuva::test::WsTestServer server(tls ? std::optional(certificate) : std::nullopt);
  zuva::test::write_certificate_files(certificate, certificate_file);
  ConnectionSettings settings;
  settings.certificate_file = certificate_file;
  Figures figures;
  asio::io_context io;
  std::exception_ptr failure;
  // An exception in the coroutine ends up here and is rethrown once io.run() has returned, so a
  // failed measurement does not pass for figures of zero.
  asio::co_spawn(io, measure(server, settings, figures), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return figures;
}

}  // namespace

int main() {
  zuva::set_log_threshold(zuva::LogLevel::warning);
  const auto certificate_file = std::filesystem::temp_directory_path() / "zuva-network-bench-server.crt";
  const Figures ws = run(false, certificate_file);
  // Runs after the plain one has finished, so the two do not compete for the processor.
  const Figures wss = run(true, certificate_file);
  std::filesystem::remove(certificate_file);

  std::printf("loopback, %d round trips of a small control message, %d frames of %zu bytes\n", ROUND_TRIPS, FRAMES,
              FRAME_SIZE);
  std::printf("%-34s %12s %12s %10s\n", "", "ws://", "wss://", "wss/ws");
  // The last column reads differently by row: 50 us against 60 us gives 1.20, where above 1 means
  // TLS is slower, while 800 MB/s against 400 gives 0.50, where below 1 does.
  const auto row = [](const char* name, double a, double b) { std::printf("%-34s %12.1f %12.1f %10.2f\n", name, a, b, b / a); };
  row("control round trip, median (us)", ws.round_trip_median_us, wss.round_trip_median_us);
  row("control round trip, p99 (us)", ws.round_trip_p99_us, wss.round_trip_p99_us);
  row("100 KB frames client->peer (MB/s)", ws.upload_mb_per_s, wss.upload_mb_per_s);
  row("100 KB frames peer->client (MB/s)", ws.download_mb_per_s, wss.download_mb_per_s);
  return 0;
}
