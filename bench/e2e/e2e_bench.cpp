// A whole session under a continuously changing host screen, next to its limit, in one run:
//   shown fps on the viewer against 1 / (bare grab + MD5 + encode + 0.033 s) on the same host
//   display; glass-to-glass latency (host repaint to the viewer's screen showing it, read from a
//   frame counter painted as black and white blocks) against host + viewer pipeline + 0.033 s;
//   bytes per frame through the proxies and CPU of every process taking part; and what the
//   session's end-to-end sealing adds per 1080p frame and per second, next to the session's whole
//   cost (the clients seal between partners that both speak e2e, as these two do).
// Usage: e2e_bench [seconds]   (default 20)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/capture/screen_capture.hpp"
#include "client/gui/tk.hpp"
#include "client/gui/viewer_window.hpp"
#include "session/e2e_session.hpp"
#include "e2e_world.hpp"
#include "support/log_file.hpp"
#include "support/percentile.hpp"
#include "support/process_usage.hpp"
#include "support/waiting.hpp"
#include "frame_counter.hpp"
#include "process_set.hpp"
// Xlib's macros after the Boost.JSON headers.
#include "bare_pipeline.hpp"
#include <tk.h>

namespace zuva::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto PAINT_PERIOD = 1000ms / 60;
constexpr double CAPTURE_WAIT = 0.033;

// The test client on the host: the desktop picture, a region moving over it and the counter,
// repainted every PAINT_PERIOD on its own connection; the paint times are kept for the reader.
class Painter {
 public:
  Painter(const std::string& display, const RgbPicture& desktop) : _desk(display) {
    _desk.show_picture(desktop, 0, 0);
    RgbPicture region{480, 270, {}};
    for (int y = 0; y < region.height; ++y) {  // the desktop's middle, inverted, so it never blends in
      for (int x = 0; x < region.width * 3; ++x) {
        region.pixels.push_back(255 - desktop.pixels[((y + 400) * desktop.width + 700) * 3 + x]);
      }
    }
    _region = _desk.show_picture(region, 100, 100);
    _counter = _desk.show_picture(counter_picture(0), COUNTER_X, COUNTER_Y);
    _log.record();
  }
  ~Painter() { stop(); }

  void start(std::chrono::seconds longest) {
    _thread = std::thread([this, longest] {
      const auto end = Clock::now() + longest;
      auto next = Clock::now();
      while (!_log.full() && !_stop && Clock::now() < end) {
        next += PAINT_PERIOD;
        std::this_thread::sleep_until(next);
        paint_next();
      }
    });
  }
  // One repaint: the region sweeps the upper desktop back and forth; the counter says which
  // paint this is. From the painter's thread, or before start().
  void paint_next() {
    const int frame = _log.next();
    const int step = frame % 200;
    const int x = 100 + 7 * (step < 100 ? step : 200 - step);
    _desk.move_window(_region, x, 100 + (frame % 50) * 4);
    _desk.draw_picture(_counter, counter_picture(frame));
    _log.record();
  }
  void stop() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
  }
  const PaintLog& log() const { return _log; }

 private:
  X11Desk _desk;
  Window _region = 0, _counter = 0;
  PaintLog _log;
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

struct Pipelines {
  double host = 0;     // bare grab + MD5 + encode, seconds
  double capture = 0;  // the product's ScreenCapture::capture() of the same changed screen
  double mean_jpeg = 0;  // bytes, over the rounds' changing screens
  std::vector<std::uint8_t> jpeg;
};

// A frame's way into and out of the connection, medians in seconds: as the clients handle it
// unsealed (the message's bytes; their parse) and sealed (sealed into a carrier and queued; opened
// and parsed).
struct SealCost {
  double plain_send = 0, sealed_send = 0;
  double plain_receive = 0, sealed_receive = 0;
  double host_added() const { return sealed_send - plain_send; }
  double viewer_added() const { return sealed_receive - plain_receive; }
};

SealCost seal_cost(const std::vector<std::uint8_t>& jpeg, int rounds) {
  E2eSession host(E2eRole::host), viewer(E2eRole::viewer);
  if (!host.take_partner_key(viewer.key_text()) || !viewer.take_partner_key(host.key_text())) {
    throw std::runtime_error("no session keys");
  }
  const FrameMessage frame{1920, 1080, jpeg};
  std::vector<double> plain_send, sealed_send, plain_receive, sealed_receive;
  std::size_t checked = 0;  // read from every result, so no step can be left out
  for (int round = -2; round < rounds; ++round) {
    auto t = Clock::now();
    const std::vector<std::uint8_t> plain = frame.to_bytes();
    const double plain_s = seconds_since(t);
    t = Clock::now();
    const std::string carrier = host.seal_binary(frame.to_bytes());
    const std::vector<std::uint8_t> queued(carrier.begin(), carrier.end());  // as Connection::send_sealed
    const double sealed_s = seconds_since(t);
    t = Clock::now();
    const FrameMessage parsed = FrameMessage::from_bytes(plain);
    const double parse_s = seconds_since(t);
    t = Clock::now();
    const auto opened = viewer.open(queued);
    const double open_s = seconds_since(t);
    const auto* shown = std::get_if<FrameMessage>(&opened);
    if (shown == nullptr || shown->jpeg_data.size() != parsed.jpeg_data.size()) {
      throw std::runtime_error("a sealed frame did not open");
    }
    checked += shown->jpeg_data.size();
    if (round < 0) continue;
    plain_send.push_back(plain_s);
    sealed_send.push_back(sealed_s);
    plain_receive.push_back(parse_s);
    sealed_receive.push_back(open_s);
  }
  if (checked == 0) throw std::runtime_error("empty frames");
  return {percentile(plain_send, 0.5), percentile(sealed_send, 0.5), percentile(plain_receive, 0.5),
          percentile(sealed_receive, 0.5)};
}

// The painter repaints before every step, so each grab sees a changed screen.
Pipelines host_pipeline(const std::string& display, Painter& painter, int rounds) {
  bench::BarePipeline bare(1920, 1080, display);
  setenv("DISPLAY", display.c_str(), 1);
  ScreenCapture capture;
  std::vector<double> bare_samples, capture_samples;
  unsigned long size = 0;
  double total_size = 0;
  for (int round = 0; round < rounds; ++round) {
    painter.paint_next();
    auto t = Clock::now();
    size = bare.run();
    total_size += size;
    bare_samples.push_back(seconds_since(t));
    painter.paint_next();
    t = Clock::now();
    if (!capture.capture()) throw std::runtime_error("a changed screen gave no frame");
    capture_samples.push_back(seconds_since(t));
  }
  capture.close();
  return {percentile(bare_samples, 0.5), percentile(capture_samples, 0.5), total_size / rounds,
          std::vector<std::uint8_t>(bare.jpeg(), bare.jpeg() + size)};
}

// The product's viewer (decode, scale, picture put and the X server's redraw) on a private display
// of the viewer's size, with a real frame of the host's screen.
double viewer_pipeline(const std::vector<std::uint8_t>& jpeg, int rounds) {
  XvfbDisplay display("1920x1080x24");
  display.make_default();
  Tk tk;
  ViewerWindow viewer(tk, [](boost::json::object) {}, [] {});
  viewer.set_host_monitor_size(1920, 1080);
  FrameMessage frame{1920, 1080, jpeg};
  const auto redraw = [&] {
    tk.call({"update", "idletasks"});
    XSync(Tk_Display(Tk_MainWindow(tk.interp())), False);
  };
  for (int i = 0; i < 5; ++i) tk.call({"update"});
  std::vector<double> samples;
  for (int round = -2; round < rounds; ++round) {
    const auto t = Clock::now();
    viewer.update_frame(frame);
    redraw();
    if (round >= 0) samples.push_back(seconds_since(t));
  }
  viewer.destroy();
  return percentile(samples, 0.5);
}

struct Session {
  ShownFrames frames;
  int frames_painted = 0;
  std::uint64_t host_up = 0, viewer_down = 0;
  std::vector<double> cpu;  // per process of Processes::named, then this program
};

Session stream(E2eWorld& world, Painter& painter, const Processes& processes, int seconds) {
  const auto drawn = world.viewer_image(1920, 1080);
  if (!drawn) throw std::runtime_error("the viewer shows no image");
  CounterReader reader(*world.viewer.desk, drawn->image);
  painter.start(std::chrono::seconds(seconds + 15));
  // Warm-up: the counter shows and moves on the viewer before measuring starts.
  int last = -1;
  if (!eventually([&] { return (last = reader.read()) > 5; }, 10s)) throw std::runtime_error("no counter on the viewer");

  Session s;
  const auto cpu_before = processes.cpu();
  const auto up_before = world.host.proxy->bytes_up(), down_before = world.viewer.proxy->bytes_down();
  const int painted_before = painter.log().next();
  s.frames = watch_counter(reader, painter.log(), last, seconds);
  s.frames_painted = painter.log().next() - painted_before;
  s.host_up = world.host.proxy->bytes_up() - up_before;
  s.viewer_down = world.viewer.proxy->bytes_down() - down_before;
  s.cpu = processes.cpu_percent_since(cpu_before, s.frames.seconds);
  painter.stop();
  return s;
}

// Per frame and per second of the session, what sealing adds next to what the session costs.
void report_sealing(const Session& session, const Processes& processes, const Pipelines& host, double viewer_s,
                    const SealCost& seal, const std::string& sealing) {
  const ShownFrames& s = session.frames;
  std::printf("the clients said: %s\n", sealing.c_str());
  std::printf("per 1080p frame (a %.0f-byte JPEG of the changing screen, medians): host queues it in %.3f ms unsealed, "
              "%.3f ms sealed (+%.3f ms); viewer parses it in %.3f ms, opens and parses it in %.3f ms (+%.3f ms)\n",
              host.mean_jpeg, seal.plain_send * 1000, seal.sealed_send * 1000, seal.host_added() * 1000,
              seal.plain_receive * 1000, seal.sealed_receive * 1000, seal.viewer_added() * 1000);
  std::printf("per frame, sealing next to the frame's work: host +%.3f ms on a %.2f ms pipeline (%.2f%%), viewer +%.3f ms "
              "on a %.2f ms pipeline (%.2f%%)\n",
              seal.host_added() * 1000, host.host * 1000, 100 * seal.host_added() / host.host,
              seal.viewer_added() * 1000, viewer_s * 1000, 100 * seal.viewer_added() / viewer_s);
  if (s.shown == 0 || s.seconds <= 0) return;
  // Sealing and opening cost by the byte: the session's updates are scaled from the full frame's
  // cost by the bytes the host sent.
  const double upstream_per_second = session.host_up / s.seconds;
  const double per_byte = 1000 / host.mean_jpeg;  // ms per byte, times the frame's added seconds
  const double host_added = seal.host_added() * per_byte * upstream_per_second;
  const double viewer_added = seal.viewer_added() * per_byte * upstream_per_second;
  // CPU milliseconds per second of the session: 1% of a core is 10 ms a second.
  const double host_ms = session.cpu[0] * 10, viewer_ms = session.cpu[1] * 10;
  double whole_ms = 0;
  for (std::size_t i = 0; i < processes.named.size(); ++i) whole_ms += session.cpu[i] * 10;
  std::printf("per second of the session (host upstream %.0f kB/s, %.2f pictures shown): sealing +%.2f ms on the host "
              "client's %.0f ms CPU (%.2f%%), opening +%.2f ms on the viewer client's %.0f ms (%.2f%%); both %.2f ms of "
              "the session's whole %.0f ms CPU (clients, relay, X servers) (%.2f%%)\n",
              upstream_per_second / 1000, s.shown / s.seconds, host_added, host_ms, 100 * host_added / host_ms,
              viewer_added, viewer_ms, 100 * viewer_added / viewer_ms, host_added + viewer_added, whole_ms,
              100 * (host_added + viewer_added) / whole_ms);
}

void report(const Session& session, const Processes& processes, const Pipelines& host, double viewer_s) {
  const ShownFrames& s = session.frames;
  const double host_s = host.host;
  const double fps = s.shown / s.seconds;
  const double limit = 1 / (host_s + CAPTURE_WAIT);
  const double p50 = percentile(s.latencies, 0.5), p95 = percentile(s.latencies, 0.95);
  const double budget = host_s + viewer_s + CAPTURE_WAIT;
  std::printf("host pipeline (bare XShm grab + MD5 + tjCompress2, 1920x1080, median): %.2f ms\n", host_s * 1000);
  std::printf("product ScreenCapture::capture() of the same changed screen (median): %.2f ms, mean JPEG %.0f bytes\n",
              host.capture * 1000, host.mean_jpeg);
  std::printf("viewer pipeline (update_frame: decode + scale + picture put + redraw, median): %.2f ms\n",
              viewer_s * 1000);
  std::printf("%.1f s through the relay: %d frames painted on the host (%.1f/s), %d shown on the viewer, %d misreads\n",
              s.seconds, session.frames_painted, session.frames_painted / s.seconds, s.shown, s.misreads);
  std::printf("shown fps %.2f, limit 1/(host pipeline + 0.033 s) %.2f fps, ratio %.3f (goal >= 0.9)\n", fps, limit,
              fps / limit);
  std::printf("latency p50 %.1f ms, p95 %.1f ms; budget host + viewer + 0.033 s = %.1f ms; ratio p50/budget %.3f (goal < 1.5)\n",
              p50 * 1000, p95 * 1000, budget * 1000, p50 / budget);
  const std::size_t quarter = s.latencies.size() / 4;
  if (quarter > 0) {
    const std::vector<double> first(s.latencies.begin(), s.latencies.begin() + quarter);
    const std::vector<double> final(s.latencies.end() - quarter, s.latencies.end());
    std::printf("latency p50 over the first quarter of frames %.1f ms, over the last quarter %.1f ms\n",
                percentile(first, 0.5) * 1000, percentile(final, 0.5) * 1000);
  }
  if (s.shown > 0) {
    std::printf("bytes per shown frame: host upstream %.0f, viewer downstream %.0f (viewer/host bytes %.3f)\n",
                double(session.host_up) / s.shown, double(session.viewer_down) / s.shown,
                session.host_up ? double(session.viewer_down) / session.host_up : 0.0);
  }
  std::printf("CPU, %% of one core:");
  for (std::size_t i = 0; i < processes.named.size(); ++i) std::printf(" %s %.1f,", processes.named[i].first.c_str(), session.cpu[i]);
  std::printf(" this benchmark (painter, reader, proxies) %.1f\n", session.cpu.back());
  if (s.shown > 0) {
    // Frames sent, estimated from the host's upstream bytes and the mean JPEG of the same screens.
    const double sent = session.host_up / host.mean_jpeg;
    std::printf("frames sent (host upstream bytes / mean JPEG) about %.0f (%.2f/s); shown/sent %.3f\n", sent,
                sent / s.seconds, s.shown / sent);
    // Where the host's frame period goes: its CPU per frame, the fixed wait, and the rest waited.
    const double period = s.seconds / sent * 1000, host_cpu = session.cpu[0] / 100 * period;
    std::printf("host frame period %.1f ms = host client CPU %.1f ms + wait %.0f ms + %.1f ms neither (waiting on the send)\n",
                period, host_cpu, CAPTURE_WAIT * 1000, period - host_cpu - CAPTURE_WAIT * 1000);
    std::printf("viewer client CPU per received frame %.1f ms (%.0f%% of a core)\n", session.cpu[1] / 100 * period, session.cpu[1]);
  }
}

}  // namespace
}  // namespace zuva::test

int main(int argc, char** argv) {
  using namespace zuva::test;
  const int seconds = argc > 1 ? std::clamp(std::atoi(argv[1]), 2, 120) : 20;
  const RgbPicture desktop = load_picture(ZUVA_E2E_FIXTURE);
  Session session;
  Processes processes;
  Pipelines host;
  std::string sealing;  // what each client logged of its session's encryption
  {
    E2eWorld world(ZUVA_E2E_CLIENT_BINARY);
    Painter painter(world.host.display->name(), desktop);
    host = host_pipeline(world.host.display->name(), painter, 40);
    if (!world.start_session(world.host.desk->grab(0, 0, 1920, 1080))) {
      std::fprintf(stderr, "the session did not start\n");
      return 1;
    }
    processes.named = {{"host client", world.host.client->pid()},
                       {"viewer client", world.viewer.client->pid()},
                       {"relay", world.relay_pid()},
                       {"host Xvfb", world.host.display->pid()},
                       {"viewer Xvfb", world.viewer.display->pid()}};
    session = stream(world, painter, processes, seconds);
    const std::regex said("The session is (not )?end-to-end encrypted[^\n]*");
    for (const auto* computer : {&world.host, &world.viewer}) {
      std::smatch line;
      const std::string log = read_file(computer->log_path);
      sealing += std::string(computer == &world.host ? "host: " : "; viewer: ") +
                 (std::regex_search(log, line, said) ? line.str() : "nothing about encryption");
    }
  }
  const double viewer = viewer_pipeline(host.jpeg, 40);
  report(session, processes, host, viewer);
  report_sealing(session, processes, host, viewer, seal_cost(host.jpeg, 200), sealing);
  return 0;
}
