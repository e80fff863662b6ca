/*
 * Draws a number as a strip of black and white blocks, finds it again on a viewer's screen that
 * may show the host scaled, and times how long each paint took to get there. The reader fixes its
 * sample points at construction, so it holds only while the image keeps its place and size. The
 * watch uses each value read as the key to its paint time in the log.
 */
#include "frame_counter.hpp"

#include <algorithm>
#include <thread>

#include "support/percentile.hpp"
#include "support/process_usage.hpp"

namespace zuva::test {

bool counter_block_on(int value, int bit) {
  if (bit < COUNTER_BITS) return (value >> bit) & 1;
  // The parity block is white when the value has an odd number of set bits: black for 5, white for
  // 7.
  return __builtin_popcount(value) & 1;
}

RgbPicture counter_picture(int value) {
  RgbPicture picture{COUNTER_WIDTH, COUNTER_BLOCK, std::vector<std::uint8_t>(COUNTER_WIDTH * COUNTER_BLOCK * 3)};
  for (int bit = 0; bit <= COUNTER_BITS; ++bit) {
    const bool on = counter_block_on(value, bit);
    for (int y = 0; y < COUNTER_BLOCK; ++y) {
      std::fill_n(picture.pixels.begin() + (y * picture.width + bit * COUNTER_BLOCK) * 3, COUNTER_BLOCK * 3,
                  on ? 255 : 0);
    }
  }
  return picture;
}

CounterReader::CounterReader(X11Desk& viewer_desk, const Geometry& image, int host_width, int host_height)
    : _desk(viewer_desk) {
  const double sx = double(image.width) / host_width, sy = double(image.height) / host_height;
  _x = image.x + static_cast<int>(COUNTER_X * sx);
  _y = image.y + static_cast<int>(COUNTER_Y * sy);
  _width = static_cast<int>(COUNTER_WIDTH * sx) + 1;
  _height = static_cast<int>(COUNTER_BLOCK * sy) + 1;
  for (int bit = 0; bit <= COUNTER_BITS; ++bit) {
    // At 1280 of 1920 pixels the last centre is 620 * 2/3 = 413 in a strip 427 wide, so its
    // samples, up to 416, stay inside.
    _centres.push_back(static_cast<int>((bit * COUNTER_BLOCK + COUNTER_BLOCK / 2) * sx));
  }
  _middle = _height / 2;
}

int CounterReader::read() {
  const auto strip = _desk.grab(_x, _y, _width, _height);
  int value = 0, parity = 0;
  for (int bit = 0; bit <= COUNTER_BITS; ++bit) {
    int sum = 0;
    for (int dy = -3; dy <= 3; ++dy) {
      for (int dx = -3; dx <= 3; ++dx) {
        const auto* p = &strip.pixels[((_middle + dy) * strip.width + _centres[bit] + dx) * 3];
        sum += p[0] + p[1] + p[2];
      }
    }
    const bool on = sum > 49 * 3 * 128;
    if (bit < COUNTER_BITS) value |= on << bit, parity ^= on;
    else if (on != parity) return -1;
  }
  return value;
}

ShownFrames watch_counter(CounterReader& reader, const PaintLog& log, int last, double seconds) {
  ShownFrames s;
  s.last = last;
  const auto start = PaintLog::Clock::now();
  for (long poll = 0; poll < seconds * 4000 && seconds_since(start) < seconds; ++poll) {
    const int value = reader.read();
    // Parity alone is not enough: an all-white area reads as 32767 with matching parity.
    if (value < 0 || value > log.next()) {
      ++s.misreads;
    } else if (value > s.last) {
      if (const auto painted = log.painted(value)) {
        const auto now = PaintLog::Clock::now();
        s.latencies.push_back(std::chrono::duration<double>(now - *painted).count());
        s.shown_at.push_back(std::chrono::duration<double>(now - start).count());
        ++s.shown;
      }
      // Paints that come and go between two polls add nothing: after 7, reading 10 counts one
      // picture.
      s.last = value;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  s.seconds = seconds_since(start);
  return s;
}

double latency_p50_between(const ShownFrames& frames, double from, double to) {
  std::vector<double> inside;
  for (std::size_t i = 0; i < frames.latencies.size(); ++i) {
    if (frames.shown_at[i] >= from && frames.shown_at[i] < to) inside.push_back(frames.latencies[i]);
  }
  return percentile(inside, 0.5);
}

}  // namespace zuva::test
