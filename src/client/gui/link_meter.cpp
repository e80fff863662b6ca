/*
 * Turns the counts gathered since the last reading into rates and formats them for display.
 */
#include "client/gui/link_meter.hpp"

#include <cmath>

namespace zuva {

LinkRates LinkMeter::take(Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - _since).count();
  LinkRates rates;
  // Two readings at the same instant give zero rates instead of a division by zero.
  if (seconds > 0) {
    rates.pictures_per_second = static_cast<double>(_pictures) / seconds;
    // 231250 bytes in one second make 1850 kbit/s.
    rates.kbit_per_second = static_cast<double>(_bytes) * 8 / 1000 / seconds;
  }
  _since = now;
  _pictures = 0;
  _bytes = 0;
  return rates;
}

std::string quality_text(const LinkRates& rates, std::optional<LinkMeter::Clock::duration> round_trip) {
  std::string text = std::to_string(std::lround(rates.pictures_per_second)) + " slika/s · " +
                     std::to_string(std::lround(rates.kbit_per_second)) + " kbit/s";
  if (round_trip) {
    // 0.4 ms rounds to 0 and shows as "<1"; 0.5 ms rounds to 1.
    const long ms = std::lround(std::chrono::duration<double, std::milli>(*round_trip).count());
    text += " · " + (ms < 1 ? std::string("<1") : std::to_string(ms)) + " ms";
  }
  return text;
}

}  // namespace zuva
