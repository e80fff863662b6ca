// Host capture pipeline against the bare work it is made of, measured side by side in one run:
//   changed screen: ScreenCapture::capture() vs XShmGetImage + MD5 + tjCompress2 of the same pixels;
//   static screen: CPU (client + X server) per second of capture attempts every 0.1 s, with the
//   product's capture and with a bare grab + MD5 per attempt (what it costs without XDamage).
// Usage: desktop_capture_bench [fixture-dir]   (default: the source tree's tests/fixtures)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/capture/screen_capture.hpp"
#include "support/percentile.hpp"
#include "support/process.hpp"
// Xlib's macros must come after the Boost.JSON headers.
#include "bare_pipeline.hpp"

namespace {

using zuva::bench::BarePipeline;
using zuva::bench::process_cpu_seconds;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A private Xvfb whose process id we know (for its CPU time).
struct Server {
  std::string name;
  std::unique_ptr<zuva::test::ChildProcess> process;
  explicit Server(const std::string& screen) {
    for (int n = 300 + getpid() % 300;; ++n) {
      if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) continue;
      name = ":" + std::to_string(n);
      break;
    }
    process = std::make_unique<zuva::test::ChildProcess>(
        std::vector<std::string>{"Xvfb", name, "-noreset", "-nolisten", "tcp", "-screen", "0", screen}, "/dev/null");
    for (int i = 0; i < 500; ++i) {
      if (Display* d = XOpenDisplay(name.c_str())) {
        XCloseDisplay(d);
        setenv("DISPLAY", name.c_str(), 1);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("Xvfb did not start");
  }
};

// The fixture and a copy with a changed window-sized region, as two server pixmaps.
struct Screens {
  Display* display;
  Pixmap images[2];
  int width, height;
  Screens(Display* d, const std::string& png, int w, int h) : display(d), width(w), height(h) {
    const auto rgba = zuva::test::run_command({"convert", png, "rgba:-"}).output;
    if (rgba.size() != static_cast<std::size_t>(w) * h * 4) throw std::runtime_error("cannot load " + png);
    const int screen = DefaultScreen(d);
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0, nullptr, w, h, 32, 0);
    image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * h));
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    for (int k = 0; k < 2; ++k) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const auto* p = reinterpret_cast<const unsigned char*>(&rgba[(static_cast<std::size_t>(y) * w + x) * 4]);
          unsigned long pixel = (p[0] << 16) | (p[1] << 8) | p[2];
          if (k == 1 && x > w / 4 && x < w / 2 && y > h / 4 && y < h / 2) pixel ^= 0xffffff;
          XPutPixel(image, x, y, pixel);
        }
      }
      images[k] = XCreatePixmap(d, DefaultRootWindow(d), w, h, DefaultDepth(d, screen));
      XPutImage(d, images[k], gc, image, 0, 0, 0, 0, w, h);
    }
    XFreeGC(d, gc);
    XDestroyImage(image);
    XSync(d, False);
  }
  void show(int k) {
    GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
    XCopyArea(display, images[k], DefaultRootWindow(display), gc, 0, 0, width, height, 0, 0);
    XFreeGC(display, gc);
    XSync(display, False);
  }
};

void changed_screen(const std::string& fixture_dir, int w, int h) {
  Server server(std::to_string(w) + "x" + std::to_string(h) + "x24");
  Display* painter = XOpenDisplay(nullptr);
  Screens screens(painter, fixture_dir + "/desktop-" + std::to_string(w) + "x" + std::to_string(h) + ".png", w, h);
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
  XCloseDisplay(painter);
}

// CPU of client and server per second while attempting every 0.1 s on an unchanged screen.
double static_cpu(pid_t server, const std::function<void()>& attempt, double seconds) {
  const double server_before = process_cpu_seconds(server);
  timespec c0;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  const auto start = Clock::now();
  auto next = start;
  while (seconds_since(start) < seconds) {
    attempt();
    next += std::chrono::milliseconds(100);
    std::this_thread::sleep_until(next);
  }
  timespec c1;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
  const double client = (c1.tv_sec - c0.tv_sec) + (c1.tv_nsec - c0.tv_nsec) / 1e9;
  return (client + process_cpu_seconds(server) - server_before) / seconds_since(start) * 100;
}

void static_screen(const std::string& fixture_dir, int w, int h) {
  Server server(std::to_string(w) + "x" + std::to_string(h) + "x24");
  Display* painter = XOpenDisplay(nullptr);
  Screens screens(painter, fixture_dir + "/desktop-" + std::to_string(w) + "x" + std::to_string(h) + ".png", w, h);
  screens.show(0);
  zuva::ScreenCapture capture;
  BarePipeline bare(w, h);
  if (!capture.capture()) throw std::runtime_error("no first frame");
  int frames = 0;
  const double product = static_cpu(server.process->pid(), [&] { frames += capture.capture().has_value(); }, 3.0);
  const double plain = static_cpu(server.process->pid(), [&] { bare.grab_and_digest(); }, 3.0);
  std::printf("static %dx%d, attempts every 0.1 s: capture() %.2f %% of a core (%d frames), bare XShm+MD5 per attempt %.2f %% of a core\n",
              w, h, product, frames, plain);
  capture.close();
  XCloseDisplay(painter);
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
