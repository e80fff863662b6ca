// ZUVA against the TigerVNC pair, side by side in one run on the same host screen and the same
// scenes (typing into an editor, scrolling a long text, a 640x360 video-like region, the whole
// screen changing, a static screen): pictures shown per second, glass-to-glass latency (a frame
// counter painted on the host, read off the viewer's screen), bytes per second to the viewer
// (counted at a TCP proxy in the path), PSNR of the shown picture against the host's and CPU of
// every process; then typing and scrolling through a shaping proxy (2 and 10 Mbit/s, 40 ms round
// trip), with the latency at the start of the run against its end.
//   ZUVA: two zuva-remote clients and zuva-relay over TLS on loopback, each client on its own Xvfb.
//   TigerVNC: the scraping server of x0vncserver (X0tigervnc) on the host's Xvfb, vncviewer (Tight,
//   JPEG quality 5) on an Xvfb of its own.
// Usage: peer_bench [scene seconds (10)] [constrained typing seconds (60)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e_world.hpp"
#include "frame_counter.hpp"
#include "process_set.hpp"
#include "scene_painter.hpp"
#include "support/percentile.hpp"
#include "support/ports.hpp"
#include "support/process.hpp"
#include "support/tcp_proxy.hpp"
#include "support/waiting.hpp"

namespace zuva::bench {
namespace {

using namespace std::chrono_literals;
using namespace zuva::test;

constexpr int HOST_W = 1920, HOST_H = 1080;
constexpr Scene SCENES[] = {Scene::typing, Scene::scrolling, Scene::video, Scene::full_screen, Scene::still};
constexpr double LINK_MEGABITS[] = {2, 10};
constexpr auto ROUND_TRIP = 40ms;

// A home link of `megabits` per second each way with `round_trip` and 100 ms of queue.
LinkShape home_link(double megabits, std::chrono::milliseconds round_trip) {
  const double rate = megabits * 1e6 / 8;
  return {rate, std::chrono::duration_cast<std::chrono::microseconds>(round_trip) / 2,
          std::max<std::size_t>(16 * 1024, static_cast<std::size_t>(rate * 0.1))};
}
// Roles in the order of Processes::named; a system without one (TigerVNC has no relay) leaves it out.
const char* const ROLES[] = {"host side", "viewer side", "relay", "host Xvfb", "viewer Xvfb"};

// A viewer as the benchmark watches it: its screen, where the host's monitor is drawn on it, the
// bytes it has received and the processes of its system.
struct Watched {
  X11Desk& desk;
  std::function<Geometry()> locate;  // where the host's monitor is drawn now
  std::function<std::uint64_t()> bytes_to_viewer;
  Processes processes;
};

struct Quality {
  double shown = 0;    // PSNR at the size the viewer shows
  double quarter = 0;  // both pictures averaged to a quarter of the host's size: how the viewer
                       // resamples matters little, the coding does
};

struct Measured {
  ShownFrames frames;
  double bytes_per_second = 0;
  std::map<std::string, double> cpu;  // % of a core by role, and "benchmark"
  Quality moving, settled;  // as the last paint shows, and two seconds later
  double drained = 0;       // seconds from the last paint until the viewer showed it; 0: never
};

Quality shown_psnr(X11Desk& host, const Watched& viewer) {
  const auto reference = host.grab(0, 0, HOST_W, HOST_H);
  const auto g = viewer.locate();
  const auto shown = viewer.desk.grab(g.x, g.y, g.width, g.height);
  const bool one_to_one = g.width == HOST_W && g.height == HOST_H;
  return {psnr(shown, one_to_one ? reference : average_picture(reference, g.width, g.height)),
          psnr(average_picture(shown, HOST_W / 4, HOST_H / 4), average_picture(reference, HOST_W / 4, HOST_H / 4))};
}

// Plays the scene and watches the viewer for `seconds` once it shows the scene moving. With psnr,
// then stops painting and compares the viewer's picture with the host's as soon as the last paint
// shows, and again once the viewer had two seconds to settle.
Measured measure(ScenePainter& painter, X11Desk& host, const Watched& viewer, Scene scene, double seconds, bool psnr) {
  const bool moving = scene_info(scene).period.count() > 0;
  painter.play(scene);
  const int first = painter.log().next() - 1;
  int last = -1;
  Geometry image{};
  // Only a value painted in this scene counts: a white or black area reads as some value too.
  // Where the picture is drawn is looked up anew each time: a viewer may still be laying out
  // its window. Long enough for a client that reconnects through a new link.
  const auto shows_scene = [&] {
    image = viewer.locate();
    last = CounterReader(viewer.desk, image, HOST_W, HOST_H).read();
    return last >= first + (moving ? 5 : 0) && last < painter.log().next();
  };
  if (!eventually(shows_scene, 40s)) {
    throw std::runtime_error(std::string("the viewer never showed the scene ") + scene_info(scene).name + ": read " +
                             std::to_string(last) + " at " + std::to_string(image.x) + "," + std::to_string(image.y) +
                             " " + std::to_string(image.width) + "x" + std::to_string(image.height) + ", painted " +
                             std::to_string(first) + " to " + std::to_string(painter.log().next() - 1));
  }
  CounterReader reader(viewer.desk, image, HOST_W, HOST_H);
  if (!moving) std::this_thread::sleep_for(2s);  // the last updates and refreshes of the still screen
  Measured m;
  const auto cpu_before = viewer.processes.cpu();
  const auto bytes_before = viewer.bytes_to_viewer();
  m.frames = watch_counter(reader, painter.log(), last, seconds);
  m.bytes_per_second = (viewer.bytes_to_viewer() - bytes_before) / m.frames.seconds;
  const auto cpu = viewer.processes.cpu_percent_since(cpu_before, m.frames.seconds);
  for (std::size_t i = 0; i < viewer.processes.named.size(); ++i) m.cpu[viewer.processes.named[i].first] = cpu[i];
  m.cpu["benchmark"] = cpu.back();
  painter.stop();
  if (psnr) {
    const int final = painter.log().next() - 1;
    if (eventually([&] { return reader.read() == final; }, 10s)) {
      m.drained = std::chrono::duration<double>(PaintLog::Clock::now() - *painter.log().painted(final)).count();
    }
    m.moving = shown_psnr(host, viewer);
    std::this_thread::sleep_for(2s);
    m.settled = shown_psnr(host, viewer);
  }
  return m;
}

struct Constrained {
  double megabits;
  Scene scene;
  Measured measured;
};

struct SystemRun {
  std::string name;
  std::string host_side, viewer_side;  // the programs of the two roles
  std::string picture;                 // how the viewer shows the host's monitor
  std::map<Scene, Measured> scenes;
  std::vector<Constrained> constrained;
};

// The constrained runs: typing for typing_seconds at the slowest link and `seconds` otherwise,
// scrolling for `seconds`. `through` puts the system's path through a link of that shape and
// returns how to watch its viewer then.
void run_constrained(SystemRun& run, ScenePainter& painter, X11Desk& host, double seconds, double typing_seconds,
                     const std::function<Watched(const LinkShape&)>& through) {
  for (const double megabits : LINK_MEGABITS) {
    const Watched viewer = through(home_link(megabits, ROUND_TRIP));
    for (const Scene scene : {Scene::typing, Scene::scrolling}) {
      const double length = scene == Scene::typing && megabits == LINK_MEGABITS[0] ? typing_seconds : seconds;
      std::fprintf(stderr, "%s: %s through %.0f Mbit/s...\n", run.name.c_str(), scene_info(scene).name, megabits);
      run.constrained.push_back({megabits, scene, measure(painter, host, viewer, scene, length, false)});
    }
  }
}

void run_scenes(SystemRun& run, ScenePainter& painter, X11Desk& host, const Watched& viewer, double seconds) {
  for (const Scene scene : SCENES) {
    std::fprintf(stderr, "%s: %s...\n", run.name.c_str(), scene_info(scene).name);
    run.scenes[scene] = measure(painter, host, viewer, scene, seconds, true);
  }
}

unsigned short relay_port(const std::string& relay_log) {
  std::smatch match;
  if (!std::regex_search(relay_log, match, std::regex(R"(Relay listening on 127\.0\.0\.1:(\d+))"))) {
    throw std::runtime_error("the relay's log names no port");
  }
  return static_cast<unsigned short>(std::stoi(match[1]));
}

SystemRun run_zuva(E2eWorld& world, ScenePainter& painter, double seconds, double typing_seconds) {
  SystemRun run{"ZUVA", "zuva-remote host", "zuva-remote viewer", "", {}, {}};
  const auto locate = [&] {
    const auto drawn = world.viewer_image(HOST_W, HOST_H);
    if (!drawn) throw std::runtime_error("the ZUVA viewer shows no image");
    return drawn->image;
  };
  const auto watched = [&] {
    return Watched{*world.viewer.desk,
                   locate,
                   [&] { return world.viewer.proxy->bytes_down(); },
                   {{{ROLES[0], world.host.client->pid()},
                     {ROLES[1], world.viewer.client->pid()},
                     {ROLES[2], world.relay_pid()},
                     {ROLES[3], world.host.display->pid()},
                     {ROLES[4], world.viewer.display->pid()}}}};
  };
  run_scenes(run, painter, *world.host.desk, watched(), seconds);
  const auto shown = locate();
  run.picture = std::to_string(shown.width) + "x" + std::to_string(shown.height);
  // The host's own link becomes the slow one: its proxy gives way to a shaping one on the same
  // port, and the client resumes the session through it.
  const auto host_port = world.host.proxy->port();
  const auto relay = relay_port(world.relay_log());
  std::unique_ptr<TcpProxy> link;
  run_constrained(run, painter, *world.host.desk, seconds, typing_seconds, [&](const LinkShape& shape) {
    world.host.proxy.reset();
    link.reset();
    link = std::make_unique<TcpProxy>(host_port, relay, shape, shape);
    return watched();
  });
  world.host.client.reset();
  world.viewer.client.reset();
  return run;
}

// X0tigervnc and vncviewer, their standard output kept out of the benchmark's table.
std::unique_ptr<ChildProcess> start_quiet(std::vector<std::string> argv, const std::string& log,
                                          const std::vector<std::string>& env = {}) {
  argv.insert(argv.begin(), {"sh", "-c", "exec \"$0\" \"$@\" >/dev/null"});
  return std::make_unique<ChildProcess>(argv, log, env);
}

// Where vncviewer's window shows the host's monitor, once it is mapped.
Geometry vncviewer_picture(X11Desk& desk) {
  Geometry found{};
  const auto shown = [&] {
    for (const Window w : desk.children(desk.root())) {
      const auto g = desk.geometry(w);
      if (g.width == HOST_W && g.height == HOST_H) return found = g, true;
    }
    return false;
  };
  if (!eventually(shown, 20s)) throw std::runtime_error("vncviewer shows no window of the host's size");
  return found;
}

SystemRun run_tigervnc(E2eWorld& world, ScenePainter& painter, double seconds, double typing_seconds) {
  SystemRun run{"TigerVNC", "X0tigervnc", "vncviewer", std::to_string(HOST_W) + "x" + std::to_string(HOST_H), {}, {}};
  // Larger than the window: on a screen of the window's size vncviewer shrinks it (so as not to
  // ask for full screen), and full screen needs a window manager.
  const XvfbDisplay screen("2560x1440x24");
  X11Desk desk(screen.name());
  const auto rfb_port = free_port();
  // The scraping server itself: x0vncserver is a script that starts it in the background.
  const auto server = start_quiet({"X0tigervnc", "-display", world.host.display->name(), "-rfbport",
                                   std::to_string(rfb_port), "-localhost", "-SecurityTypes", "None", "-Geometry",
                                   std::to_string(HOST_W) + "x" + std::to_string(HOST_H) + "+0+0"},
                                  world.work_dir() + "/X0tigervnc.log");
  if (!eventually([&] { return port_answers(rfb_port); }, 10s)) throw std::runtime_error("X0tigervnc does not listen");
  std::unique_ptr<ChildProcess> viewer;
  const auto connect = [&](unsigned short port, const std::function<std::uint64_t()>& bytes) {
    viewer.reset();
    viewer = start_quiet({"vncviewer", "-SecurityTypes=None", "-PreferredEncoding=Tight", "-AutoSelect=0",
                          "-FullColor=1", "-QualityLevel=5", "-RemoteResize=0", "-geometry",
                          std::to_string(HOST_W) + "x" + std::to_string(HOST_H) + "+0+0", "127.0.0.1::" + std::to_string(port)},
                         world.work_dir() + "/vncviewer.log", {"DISPLAY=" + screen.name()});
    return Watched{desk,
                   [&] { return vncviewer_picture(desk); },
                   bytes,
                   {{{ROLES[0], server->pid()},
                     {ROLES[1], viewer->pid()},
                     {ROLES[3], world.host.display->pid()},
                     {ROLES[4], screen.pid()}}}};
  };
  TcpProxy proxy(0, rfb_port);
  run_scenes(run, painter, *world.host.desk, connect(proxy.port(), [&] { return proxy.bytes_down(); }), seconds);
  std::unique_ptr<TcpProxy> link;
  run_constrained(run, painter, *world.host.desk, seconds, typing_seconds, [&](const LinkShape& shape) {
    link = std::make_unique<TcpProxy>(0, rfb_port, shape, shape);
    return connect(link->port(), [&] { return link->bytes_down(); });
  });
  viewer.reset();
  return run;
}

// ---- the table

std::string figure(double value, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void row(const char* label, double zuva, double peer, const char* format, bool difference = false) {
  std::string compared = "-";
  if (difference) compared = figure(zuva - peer, "%+.1f dB");
  else if (peer > 0) compared = figure(zuva / peer, "%.2f");
  std::printf("  %-44s %12s %12s %14s\n", label, figure(zuva, format).c_str(), figure(peer, format).c_str(),
              compared.c_str());
}

double role_cpu(const Measured& m, const std::string& role) {
  const auto found = m.cpu.find(role);
  return found == m.cpu.end() ? 0 : found->second;
}

void cpu_rows(const Measured& z, const Measured& t) {
  for (const char* role : ROLES) row((std::string("CPU % of a core, ") + role).c_str(), role_cpu(z, role), role_cpu(t, role), "%.1f");
  row("CPU %, host side + viewer side", role_cpu(z, ROLES[0]) + role_cpu(z, ROLES[1]),
      role_cpu(t, ROLES[0]) + role_cpu(t, ROLES[1]), "%.1f");
  row("CPU %, every process of the system", role_cpu(z, ROLES[0]) + role_cpu(z, ROLES[1]) + role_cpu(z, ROLES[2]),
      role_cpu(t, ROLES[0]) + role_cpu(t, ROLES[1]), "%.1f");
  row("CPU %, this benchmark (painter, reader, proxies)", role_cpu(z, "benchmark"), role_cpu(t, "benchmark"), "%.1f");
}

void latency_rows(const Measured& z, const Measured& t) {
  row("pictures shown per second", z.frames.shown / z.frames.seconds, t.frames.shown / t.frames.seconds, "%.1f");
  row("glass-to-glass p50, ms", percentile(z.frames.latencies, 0.5) * 1000, percentile(t.frames.latencies, 0.5) * 1000, "%.1f");
  row("glass-to-glass p95, ms", percentile(z.frames.latencies, 0.95) * 1000, percentile(t.frames.latencies, 0.95) * 1000, "%.1f");
  row("bytes per second to the viewer", z.bytes_per_second, t.bytes_per_second, "%.0f");
}

// The p50 latency over the first and the last `window` seconds of the watch.
std::pair<double, double> ends_p50(const ShownFrames& f, double window) {
  return {latency_p50_between(f, 0, window) * 1000, latency_p50_between(f, f.seconds - window, f.seconds + 1) * 1000};
}

// Whether latency grows over the run: the p50 over its first and its last stretch.
void trend_rows(const Measured& z, const Measured& t) {
  const double window = std::min(10.0, z.frames.seconds / 3);
  const auto [za, zb] = ends_p50(z.frames, window);
  const auto [ta, tb] = ends_p50(t.frames, window);
  row(("glass-to-glass p50 over the first " + figure(window, "%.0f") + " s, ms").c_str(), za, ta, "%.1f");
  row(("glass-to-glass p50 over the last " + figure(window, "%.0f") + " s, ms").c_str(), zb, tb, "%.1f");
  row("  last / first", za > 0 ? zb / za : 0, ta > 0 ? tb / ta : 0, "%.2f");
}

void print(const SystemRun& z, const SystemRun& t, double seconds) {
  std::printf("\nZUVA (%s, %s, zuva-relay over TLS) against TigerVNC (%s, %s; Tight, JPEG quality 5)\n",
              z.host_side.c_str(), z.viewer_side.c_str(), t.host_side.c_str(), t.viewer_side.c_str());
  std::printf("host monitor %dx%d; shown by the ZUVA viewer at %s, by vncviewer at %s (PSNR against the host's\n"
              "picture area-averaged to the shown size); %.0f s per scene; ratio = ZUVA / TigerVNC\n",
              HOST_W, HOST_H, z.picture.c_str(), t.picture.c_str(), seconds);
  for (const Scene scene : SCENES) {
    const auto& a = z.scenes.at(scene);
    const auto& b = t.scenes.at(scene);
    std::printf("\n%s: %s\n  %-44s %12s %12s %14s\n", scene_info(scene).name, scene_info(scene).what, "", "ZUVA",
                "TigerVNC", "ratio");
    if (scene != Scene::still) latency_rows(a, b), trend_rows(a, b);
    else row("bytes per second to the viewer", a.bytes_per_second, b.bytes_per_second, "%.0f");
    if (scene != Scene::still) {
      row("last paint shown after, ms (0: not within 10 s)", a.drained * 1000, b.drained * 1000, "%.0f");
      row("PSNR as the last paint shows, dB", a.moving.shown, b.moving.shown, "%.1f", true);
      row("  at a quarter of the size, dB", a.moving.quarter, b.moving.quarter, "%.1f", true);
    }
    row("PSNR two seconds later, dB", a.settled.shown, b.settled.shown, "%.1f", true);
    row("  at a quarter of the size, dB", a.settled.quarter, b.settled.quarter, "%.1f", true);
    cpu_rows(a, b);
    row("counter misreads (half-drawn pictures)", a.frames.misreads, b.frames.misreads, "%.0f");
  }
  for (std::size_t i = 0; i < z.constrained.size(); ++i) {
    const auto& a = z.constrained[i];
    const auto& b = t.constrained[i];
    std::printf("\n%s through a shaping proxy: %.0f Mbit/s each way, %.0f ms round trip, %.1f s\n  %-44s %12s %12s %14s\n",
                scene_info(a.scene).name, a.megabits, double(ROUND_TRIP.count()), a.measured.frames.seconds, "", "ZUVA",
                "TigerVNC", "ratio");
    latency_rows(a.measured, b.measured);
    trend_rows(a.measured, b.measured);
    row("CPU %, host side + viewer side", role_cpu(a.measured, ROLES[0]) + role_cpu(a.measured, ROLES[1]),
        role_cpu(b.measured, ROLES[0]) + role_cpu(b.measured, ROLES[1]), "%.1f");
  }
}

}  // namespace
}  // namespace zuva::bench

int main(int argc, char** argv) {
  using namespace zuva::bench;
  const double seconds = argc > 1 ? std::clamp(std::atof(argv[1]), 2.0, 300.0) : 10;
  const double typing_seconds = argc > 2 ? std::clamp(std::atof(argv[2]), 2.0, 600.0) : 60;
  const auto desktop = zuva::test::load_picture(ZUVA_E2E_FIXTURE);
  zuva::test::E2eWorld world(ZUVA_E2E_CLIENT_BINARY);
  if (!world.start_session(world.host.desk->grab(0, 0, 1920, 1080))) {
    std::fprintf(stderr, "the ZUVA session did not start\n");
    return 1;
  }
  // Over the host's first monitor, once the host's user has allowed the session.
  ScenePainter painter(world.host.display->name(), desktop);
  const auto zuva = run_zuva(world, painter, seconds, typing_seconds);
  const auto tigervnc = run_tigervnc(world, painter, seconds, typing_seconds);
  if (painter.log().full()) std::fprintf(stderr, "the frame counter ran full: shorten the scenes\n");
  print(zuva, tigervnc, seconds);
  return 0;
}
