/*
 * Feeds LinkMeter pictures of known byte sizes and hand-made clock readings, so that no test has
 * to wait, and checks the rates and the text quality_text() makes of them. Each take() closes one
 * interval and opens the next.
 */
#include <gtest/gtest.h>

#include "client/gui/link_meter.hpp"

namespace zuva {
namespace {

using namespace std::chrono_literals;

TEST(LinkMeter, RatesOverTheIntervalSinceTheLastReading) {
  const auto start = LinkMeter::Clock::now();
  LinkMeter meter(start);
  for (int i = 0; i < 30; ++i) meter.picture(25'000);
  const LinkRates first = meter.take(start + 1500ms);
  EXPECT_DOUBLE_EQ(first.pictures_per_second, 20);
  EXPECT_DOUBLE_EQ(first.kbit_per_second, 30 * 25'000 * 8 / 1000.0 / 1.5);
  EXPECT_EQ(quality_text(first), "20 slika/s · 4000 kbit/s");
  // The next interval starts at the reading: what came before it no longer counts.
  meter.picture(1'000);
  // One picture of 1000 bytes in the half second since the last reading: 1 / 0.5 = 2 pictures and
  // 8 / 0.5 = 16 kbit a second.
  const LinkRates second = meter.take(start + 2000ms);
  EXPECT_DOUBLE_EQ(second.pictures_per_second, 2);
  EXPECT_DOUBLE_EQ(second.kbit_per_second, 16);
  EXPECT_EQ(quality_text(meter.take(start + 3000ms)), "0 slika/s · 0 kbit/s");
  EXPECT_EQ(quality_text(meter.take(start + 3000ms)), "0 slika/s · 0 kbit/s") << "no time passed: no rate";
  EXPECT_EQ(quality_text({29.5, 0.4}), "30 slika/s · 0 kbit/s");
}

TEST(LinkMeter, TheRoundTripFollowsTheRatesInWholeMilliseconds) {
  // The cases show rounding to the nearest millisecond, 1499 us to 1 and 12600 us to 13, while 400
  // us reads "<1" instead of 0.
  const struct {
    LinkMeter::Clock::duration round_trip;
    const char* shown;
  } cases[] = {
      {12ms, "25 slika/s · 1800 kbit/s · 12 ms"},
      {12600us, "25 slika/s · 1800 kbit/s · 13 ms"},
      {1499us, "25 slika/s · 1800 kbit/s · 1 ms"},
      {400us, "25 slika/s · 1800 kbit/s · <1 ms"},
      {2500ms, "25 slika/s · 1800 kbit/s · 2500 ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(quality_text({25, 1800}, c.round_trip), c.shown);
}

}  // namespace
}  // namespace zuva
