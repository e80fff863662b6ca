// Host capture pipeline against the bare work it is made of, measured side by side in one run:
//   changed screen: ScreenCapture::capture() vs XShmGetImage + MD5 + tjCompress2 of the same pixels;
//   static screen: CPU (client + X server) per second of capture attempts every 0.1 s, with the
//   product's capture and with a bare grab + MD5 per attempt (what it costs without XDamage).
// Usage: desktop_capture_bench [fixture-dir]   (default: the source tree's tests/fixtures)
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/capture/screen_capture.hpp"
#include "support/percentile.hpp"
#include "support/process_usage.hpp"
#include "support/x11_desk.hpp"
#include "support/xvfb.hpp"
// Xlib's macros must come after the Boost.JSON headers.
#include "bare_pipeline.hpp"

namespace {

using zuva::bench::BarePipeline;
using zuva::test::own_cpu_seconds;
using zuva::test::process_cpu_seconds;
using zuva::test::seconds_since;
using Clock = std::chrono::steady_clock;

// A private Xvfb of w x h, made the default display, with the fixture of that size and a copy with
// a changed window-sized region as two server pixmaps.
struct Screens {
  zuva::test::XvfbDisplay server;
  zuva::test::X11Desk desk;
  Pixmap images[2];
  int width, height;
  Screens(const std::string& fixture_dir, int w, int h)
      : server(std::to_string(w) + "x" + std::to_string(h) + "x24"), desk(server.name()), width(w), height(h) {
    server.make_default();
    const std::string png = fixture_dir + "/desktop-" + std::to_string(w) + "x" + std::to_string(h) + ".png";
    auto picture = zuva::test::load_picture(png);
    if (picture.width != w || picture.height != h) throw std::runtime_error(png + " is not the screen's size");
    for (int k = 0; k < 2; ++k) {
      if (k == 1) {
        for (int y = h / 4 + 1; y < h / 2; ++y) {
          for (int x = w / 4 + 1; x < w / 2; ++x) {
            for (int c = 0; c < 3; ++c) picture.pixels[(static_cast<std::size_t>(y) * w + x) * 3 + c] ^= 0xff;
          }
        }
      }
      Display* display = desk.display();
      images[k] = XCreatePixmap(display, desk.root(), w, h, DefaultDepth(display, DefaultScreen(display)));
      desk.paint(images[k], 0, 0, picture);
    }
  }
  void show(int k) {
    GC gc = XCreateGC(desk.display(), desk.root(), 0, nullptr);
    XCopyArea(desk.display(), images[k], desk.root(), gc, 0, 0, width, height, 0, 0);
    XFreeGC(desk.display(), gc);
    XSync(desk.display(), False);
  }
};

void changed_screen(const std::string& fixture_dir, int w, int h) {
  Screens screens(fixture_dir, w, h);
  zuva::ScreenCapture capture;
  BarePipeline bare(w, h);
  std::vector<double> product, plain;
  std::size_t jpeg_bytes = 0;
  for (int round = 0; round < 40; ++round) {
    // Each pipeline sees its own alternation, so every one of its grabs differs from its previous.
    screens.show(round % 2);
    auto t = Clock::now();
    const auto result = capture.capture();
    product.push_back(seconds_since(t));
    if (!result) throw std::runtime_error("a changed screen gave no frame in round " + std::to_string(round));
    jpeg_bytes = result->jpeg_data.size();
    screens.show((round + 1) % 2);
    t = Clock::now();
    bare.run();
    plain.push_back(seconds_since(t));
  }
  const double p = zuva::test::percentile(product, 0.5) * 1000, b = zuva::test::percentile(plain, 0.5) * 1000;
  std::printf("changed %dx%d: capture() %.2f ms/frame, bare XShm+MD5+tjCompress2 %.2f ms/frame, ratio %.3f (goal <= 1.1), JPEG %zu KB\n",
              w, h, p, b, p / b, jpeg_bytes / 1024);
  capture.close();
}

// CPU of client and server per second while attempting every 0.1 s on an unchanged screen.
double static_cpu(pid_t server, const std::function<void()>& attempt, double seconds) {
  const double server_before = process_cpu_seconds(server);
  const double client_before = own_cpu_seconds();
  const auto start = Clock::now();
  auto next = start;
  while (seconds_since(start) < seconds) {
    attempt();
    next += std::chrono::milliseconds(100);
    std::this_thread::sleep_until(next);
  }
  const double client = own_cpu_seconds() - client_before;
  return (client + process_cpu_seconds(server) - server_before) / seconds_since(start) * 100;
}

void static_screen(const std::string& fixture_dir, int w, int h) {
  Screens screens(fixture_dir, w, h);
  screens.show(0);
  zuva::ScreenCapture capture;
  BarePipeline bare(w, h);
  if (!capture.capture()) throw std::runtime_error("no first frame");
  int frames = 0;
  const double product = static_cpu(screens.server.pid(), [&] { frames += capture.capture().has_value(); }, 3.0);
  const double plain = static_cpu(screens.server.pid(), [&] { bare.grab_and_digest(); }, 3.0);
  std::printf("static %dx%d, attempts every 0.1 s: capture() %.2f %% of a core (%d frames), bare XShm+MD5 per attempt %.2f %% of a core\n",
              w, h, product, frames, plain);
  capture.close();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string fixtures = argc > 1 ? argv[1] : ZUVA_FIXTURE_DIR;
  XInitThreads();
  changed_screen(fixtures, 1920, 1080);
  changed_screen(fixtures, 3840, 2160);
  static_screen(fixtures, 1920, 1080);
  static_screen(fixtures, 3840, 2160);
  return 0;
}
