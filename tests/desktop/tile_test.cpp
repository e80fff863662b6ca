// The tile grid, the merging of marked tiles into rectangles and the tracker that decides what an
// update carries: portable code, no display.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/capture/region_encoder.hpp"
#include "client/capture/tile_merge.hpp"
#include "client/capture/tile_tracker.hpp"

namespace zuva {
namespace {

using namespace std::chrono_literals;

// A grid of 10 x 10 pixel tiles over a 35 x 25 picture: 4 columns (the last 5 wide), 3 rows (the last 5 high).
constexpr TileGrid GRID{10, 35, 25};

std::vector<bool> marks(const std::vector<std::string>& rows) {
  std::vector<bool> out;
  for (const auto& row : rows) {
    for (const char c : row) out.push_back(c == '#');
  }
  return out;
}

TEST(TileMerge, MarkedTilesBecomeFewRectanglesCoveringExactlyThem) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    int max_tile_rows;
    std::vector<ScreenRect> expected;
  };
  const std::vector<Case> cases{
      {"none", {"....", "....", "...."}, 4, {}},
      {"one inner tile", {"....", ".#..", "...."}, 4, {{10, 10, 10, 10}}},
      {"the cut corner tile", {"....", "....", "...#"}, 4, {{30, 20, 5, 5}}},
      {"a run along a row", {".###", "....", "...."}, 4, {{10, 0, 25, 10}}},
      {"equal runs stack", {".##.", ".##.", "...."}, 4, {{10, 0, 20, 20}}},
      {"the whole picture", {"####", "####", "####"}, 4, {{0, 0, 35, 25}}},
      {"stacks stop at the row limit", {"####", "####", "####"}, 2, {{0, 0, 35, 20}, {0, 20, 35, 5}}},
      {"unequal runs stay apart", {"##..", "###.", "...."}, 4, {{0, 0, 20, 10}, {0, 10, 30, 10}}},
      {"two runs in a row", {"#.#.", "#.#.", "...."}, 4, {{0, 0, 10, 20}, {20, 0, 10, 20}}},
      {"a gap row splits a column", {"#...", "....", "#..."}, 4, {{0, 0, 10, 10}, {0, 20, 10, 5}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merge_tiles(GRID, marks(c.rows), c.max_tile_rows), c.expected) << c.name;
  }
}

// A 35 x 25 BGRX picture in memory; paint() changes a rectangle of it.
struct Picture {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(35 * 25 * 4, 0);
  PixelBuffer buffer() const { return {bytes.data(), 35, 25, 35 * 4, PixelLayout::bgrx}; }
  void paint(const ScreenRect& r, std::uint8_t value) {
    for (int y = r.top; y < r.top + r.height; ++y) {
      for (int x = r.left; x < r.left + r.width; ++x) bytes[(y * 35 + x) * 4 + 1] = value;
    }
  }
};

class TileTrackerTest : public ::testing::Test {
 protected:
  TileTracker::Clock::time_point t0 = TileTracker::Clock::now();
  TileTracker tracker{10, 100ms};
  Picture picture;
  const std::vector<ScreenRect> everywhere{{0, 0, 35, 25}};
};

TEST_F(TileTrackerTest, OnlyTilesWhosePixelsDifferAreSentAndTheShadowFollows) {
  tracker.reset(picture.buffer(), t0);
  EXPECT_TRUE(tracker.matches(picture.buffer()));
  EXPECT_TRUE(tracker.take_regions(t0).empty()) << "the full frame just sent holds everything";

  picture.paint({12, 3, 2, 2}, 200);  // inside tile (1, 0)
  // Damage reported over everything, but only the tile that differs is sent.
  tracker.compare(picture.buffer(), everywhere, t0 + 10ms);
  EXPECT_EQ(tracker.take_regions(t0 + 10ms), (std::vector<PlannedRegion>{{{10, 0, 10, 10}, RegionQuality::moving}}));
  EXPECT_EQ(tracker.shadow({12, 3, 1, 1}).data[1], 200);
  tracker.compare(picture.buffer(), everywhere, t0 + 20ms);
  EXPECT_TRUE(tracker.take_regions(t0 + 20ms).empty()) << "sent once, then equal to the shadow";

  // A change outside the reported damage is not looked at: the damage is trusted to be complete.
  picture.paint({31, 21, 1, 1}, 99);
  tracker.compare(picture.buffer(), {{0, 0, 5, 5}}, t0 + 30ms);
  EXPECT_TRUE(tracker.take_regions(t0 + 30ms).empty());
  // Damage reaching past the picture is clipped to it.
  tracker.compare(picture.buffer(), {{30, 20, 100, 100}}, t0 + 40ms);
  EXPECT_EQ(tracker.take_regions(t0 + 40ms), (std::vector<PlannedRegion>{{{30, 20, 5, 5}, RegionQuality::moving}}));
}

TEST_F(TileTrackerTest, ARegionThatStopsChangingIsRefreshedOnceAndNeverBesideItsOwnMovingCopy) {
  tracker.reset(picture.buffer(), t0);
  EXPECT_EQ(tracker.next_refresh(), t0 + 100ms) << "the full frame was lossy";
  // Tile (0, 0) keeps changing; the rest of the picture falls due at t0 + 100 ms.
  for (int step = 1; step <= 6; ++step) {
    const auto now = t0 + step * 20ms;
    picture.paint({0, 0, 1, 1}, static_cast<std::uint8_t>(step));
    tracker.compare(picture.buffer(), everywhere, now);
    const auto regions = tracker.take_regions(now);
    ASSERT_FALSE(regions.empty());
    EXPECT_EQ(regions.front(), (PlannedRegion{{0, 0, 10, 10}, RegionQuality::moving})) << step;
    for (const auto& region : regions) {
      if (region.quality == RegionQuality::refresh) {
        const ScreenRect overlap = intersect(region.rect, {0, 0, 10, 10});
        EXPECT_EQ(overlap.width * overlap.height, 0) << "the moving tile is not refreshed";
      }
    }
    EXPECT_EQ(regions.size(), step < 5 ? 1u : step == 5 ? 3u : 1u) << step;
  }
  // Still from t0 + 120 ms on: refreshed once 100 ms later, then nothing more.
  EXPECT_EQ(tracker.next_refresh(), t0 + 220ms);
  EXPECT_TRUE(tracker.take_regions(t0 + 219ms).empty());
  EXPECT_EQ(tracker.take_regions(t0 + 220ms),
            (std::vector<PlannedRegion>{{{0, 0, 10, 10}, RegionQuality::refresh}}));
  EXPECT_FALSE(tracker.next_refresh());
  EXPECT_TRUE(tracker.take_regions(t0 + 1s).empty());
}

TEST_F(TileTrackerTest, AnotherSizeOrLayoutNeedsAFullFrame) {
  EXPECT_FALSE(tracker.matches(picture.buffer())) << "nothing sent yet";
  tracker.reset(picture.buffer(), t0);
  PixelBuffer other = picture.buffer();
  other.layout = PixelLayout::xrgb;
  EXPECT_FALSE(tracker.matches(other));
  other = picture.buffer();
  other.width = 34;
  EXPECT_FALSE(tracker.matches(other));
}

TEST(RegionEncoder, AFullGrabGivesAFrameAndChangesGiveUpdatesOfTheScreensSize) {
  const auto t0 = RegionEncoder::Clock::now();
  RegionEncoder encoder({10, 100ms, 2, 0});  // workers from the first pixel on
  Picture picture;
  DamagedGrab grab{picture.buffer(), {{0, 0, 35, 25}}, true};
  const RegionStep first = encoder.next(&grab, t0);
  ASSERT_TRUE(std::holds_alternative<FrameMessage>(first));
  EXPECT_EQ(std::get<FrameMessage>(first).width, 35u);

  picture.paint({0, 0, 1, 1}, 255);
  picture.paint({34, 24, 1, 1}, 255);
  grab.full = false;
  const RegionStep second = encoder.next(&grab, t0 + 10ms);
  ASSERT_TRUE(std::holds_alternative<RegionUpdate>(second));
  const auto& update = std::get<RegionUpdate>(second);
  EXPECT_EQ(update.screen_width, 35u);
  EXPECT_EQ(update.screen_height, 25u);
  ASSERT_EQ(update.rects.size(), 2u);
  EXPECT_EQ(update.rects[1].x, 30u);
  EXPECT_EQ(update.rects[1].width, 5u);
  for (const auto& rect : update.rects) EXPECT_FALSE(rect.jpeg_data.empty());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(encoder.next(nullptr, t0 + 20ms)));
  // Without a grab, what fell due is refreshed from the shadow.
  const RegionStep refresh = encoder.next(nullptr, t0 + 200ms);
  ASSERT_TRUE(std::holds_alternative<RegionUpdate>(refresh));
  EXPECT_EQ(std::get<RegionUpdate>(refresh).rects.size(), 1u) << "one rectangle over the whole picture";

  // Three quarters changed (9 of 12 tiles, 25 of the 35 columns): the whole picture is cheaper,
  // sent as an update, so that it waits for the acknowledgement window like any other.
  picture.paint({0, 0, 35, 20}, 7);
  const RegionStep most = encoder.next(&grab, t0 + 300ms);
  ASSERT_TRUE(std::holds_alternative<RegionUpdate>(most));
  long long covered = 0;
  for (const auto& rect : std::get<RegionUpdate>(most).rects) covered += static_cast<long long>(rect.width) * rect.height;
  EXPECT_EQ(covered, 35 * 25) << "the whole picture, once";
  picture.paint({0, 0, 35, 10}, 9);
  EXPECT_TRUE(std::holds_alternative<RegionUpdate>(encoder.next(&grab, t0 + 310ms))) << "a third is an update";
}

}  // namespace
}  // namespace zuva
