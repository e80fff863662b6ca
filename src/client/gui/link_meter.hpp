// What the viewer measures of its link by itself: the pictures it drew and the bytes they came in,
// as rates over the interval since the last reading. Plain value without a display; the thread
// that owns it (the GUI thread in the viewer window).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace zuva {

struct LinkRates {
  double pictures_per_second = 0;
  double kbit_per_second = 0;
};

class LinkMeter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LinkMeter(Clock::time_point start) : _since(start) {}

  // A picture (a full frame or an update) that arrived in `bytes` and was drawn.
  void picture(std::size_t bytes) {
    ++_pictures;
    _bytes += bytes;
  }
  // The rates since the last reading (or the start); the next interval starts at `now`.
  LinkRates take(Clock::time_point now);

 private:
  Clock::time_point _since;
  std::size_t _pictures = 0;
  std::size_t _bytes = 0;
};

// "24 slika/s · 1850 kbit/s · 12 ms": whole numbers, as the viewer's toolbar shows them; the last
// is the round trip to the relay server (what this client can time), "<1 ms" below half a
// millisecond, and left out while none has been measured.
std::string quality_text(const LinkRates& rates, std::optional<LinkMeter::Clock::duration> round_trip = std::nullopt);

}  // namespace zuva
