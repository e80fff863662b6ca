// The frame counter that benchmarks paint on a host screen and read back off a viewer's screen:
// black and white blocks saying which paint is shown, the times each paint reached the host's
// screen, and the watch that turns what the viewer shows into pictures per second and
// glass-to-glass latencies. PaintLog: written by one painting thread, read by any; the rest on
// the thread that made it.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include "support/rgb_picture.hpp"
#include "support/x11_desk.hpp"

namespace zuva::test {

constexpr int COUNTER_BLOCK = 40;  // host pixels per block
constexpr int COUNTER_BITS = 15;   // 32768 paints: more than a run paints, so the counter never wraps
constexpr int COUNTER_X = 40;      // the counter's top-left corner on the host monitor
constexpr int COUNTER_Y = 980;
constexpr int COUNTER_WIDTH = (COUNTER_BITS + 1) * COUNTER_BLOCK;

// Block `bit` of the counter showing `value`: COUNTER_BITS value bits, then one parity block, so
// a half-drawn counter is not taken as a paint.
bool counter_block_on(int value, int bit);
RgbPicture counter_picture(int value);

// When each paint reached the host's screen.
class PaintLog {
 public:
  using Clock = std::chrono::steady_clock;
  PaintLog() : _painted(1 << COUNTER_BITS) {}
  // The paint showing next() is on the screen now (not when full()).
  void record() {
    const int value = next();
    _painted[value] = Clock::now();
    _count.store(value + 1, std::memory_order_release);
  }
  // The value the next paint shows.
  int next() const { return _count.load(std::memory_order_acquire); }
  bool full() const { return next() >= (1 << COUNTER_BITS); }
  std::optional<Clock::time_point> painted(int value) const {
    if (value < 0 || value >= next()) return std::nullopt;
    return _painted[value];
  }

 private:
  std::vector<Clock::time_point> _painted;
  std::atomic<int> _count{0};
};

// Reads the counter off the viewer's screen: one grab of just the blocks, each block's middle.
// image: where the host monitor (host_width x host_height) is drawn on the viewer's screen.
class CounterReader {
 public:
  CounterReader(X11Desk& viewer_desk, const Geometry& image, int host_width = 1920, int host_height = 1080);
  // The counter shown now, or -1 when its parity does not hold (a frame drawn half).
  int read();

 private:
  X11Desk& _desk;
  int _x, _y, _width, _height, _middle;
  std::vector<int> _centres;
};

struct ShownFrames {
  int shown = 0;
  int misreads = 0;
  double seconds = 0;
  std::vector<double> latencies;  // seconds, in the order shown
  std::vector<double> shown_at;   // seconds since the watch began, one per latency
  int last = -1;                  // the newest value seen
};

// Polls the counter every millisecond for `seconds`; each newly shown value is a picture, its
// latency the time since its paint. `last`: the value shown when the watch begins.
ShownFrames watch_counter(CounterReader& reader, const PaintLog& log, int last, double seconds);

// The p50 of the latencies of pictures shown within [from, to) seconds of the watch.
double latency_p50_between(const ShownFrames& frames, double from, double to);

}  // namespace zuva::test
