// The portable side of Windows capture: how the duplication's dirty and move rectangles become
// changed regions, which output shows a monitor, and which of duplication and GDI serves a grab
// while the duplication is there, missing, lost and made anew. The system is a scripted fake.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/capture/capture_backends.hpp"
#include "client/capture/duplicated_changes.hpp"
#include "client/capture/rebuild_schedule.hpp"
#include "support/stderr_capture.hpp"

namespace zuva {
namespace {

using namespace std::chrono_literals;
using Clock = CaptureBackends::Clock;

// Both inputs are in the output's own coordinates while the area is in desktop ones, so a region's
// place is input plus output origin minus area origin. With the output at 1920, 0 and the area at
// 2000, 100, a dirty rectangle at 90, 110 comes out at 10, 10.
TEST(DuplicatedChanges, DirtyAndMovedRectanglesBecomeRegionsOfTheArea) {
  const ScreenRect output{1920, 0, 1280, 1024};
  struct Case {
    const char* name;
    ScreenRect area;
    std::vector<ScreenRect> dirty;
    std::vector<MovedRect> moved;
    std::vector<ScreenRect> expected;
  };
  // Vectors compare in order, so the cases also fix the order of the result: a move's destination,
  // then its source, then the dirty rectangles. In the edge case 70, 90 becomes -10, -10 and loses
  // 10 from each side, giving 30 by 30; 270, 290 becomes 190, 190, where only 10 by 10 is left of
  // the 200 wide area. The last move's source at 0, 0 lies outside the area and is dropped.
  const std::vector<Case> cases{
      {"the whole output", output, {{10, 20, 30, 40}}, {}, {{10, 20, 30, 40}}},
      {"a part of the output", {2000, 100, 200, 200}, {{90, 110, 20, 20}}, {}, {{10, 10, 20, 20}}},
      {"cut at the area's edges", {2000, 100, 200, 200}, {{70, 90, 40, 40}, {270, 290, 40, 40}},
       {}, {{0, 0, 30, 30}, {190, 190, 10, 10}}},
      {"outside the area or empty", {2000, 100, 200, 200}, {{0, 0, 50, 50}, {100, 120, 0, 10}}, {}, {}},
      {"a move changes its destination and its source", output, {{600, 600, 5, 5}},
       {{0, 0, {100, 50, 20, 10}}}, {{100, 50, 20, 10}, {0, 0, 20, 10}, {600, 600, 5, 5}}},
      {"a move out of the area changes only its destination", {2000, 100, 200, 200}, {},
       {{0, 0, {90, 110, 20, 10}}}, {{10, 10, 20, 10}}},
  };
  for (const auto& c : cases) EXPECT_EQ(changed_regions(output, c.area, c.dirty, c.moved), c.expected) << c.name;
}

// The result is an index into the outputs, given only when one output contains the area
// completely. The second output spans 1920 to 3200 across and -200 to 824 down, so the area at
// 2000, 0 gives 1, while one from 1800 to 2000 crosses the border at 1920 and gives nothing. An
// empty area gives nothing either, though its corner lies on the first output.
TEST(DuplicatedChanges, TheOutputHoldingTheWholeAreaIsChosen) {
  const std::vector<ScreenRect> outputs{{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
  struct Case {
    ScreenRect area;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080}, 0},       {{1920, -200, 1280, 1024}, 1}, {{2000, 0, 100, 100}, 1},
      {{1800, 0, 200, 100}, std::nullopt},  // across both
      {{-10, 0, 100, 100}, std::nullopt},   // partly off every output
      {{0, 0, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_holding(outputs, c.area), c.expected) << c.area.left << "," << c.area.top << " " << c.area.width;
  }
  EXPECT_EQ(output_holding({}, {0, 0, 10, 10}), std::nullopt);
}

// Time is passed in, so nothing sleeps here. A failure sets the next wait, counted from the time
// handed to failed().
TEST(RebuildSchedule, TriesAtOnceThenWaitsDoublingUpToTheLongest) {
  RebuildSchedule schedule({50ms, 1000ms});
  const auto t0 = Clock::time_point{} + 1h;
  schedule.start(t0);
  EXPECT_TRUE(schedule.due(t0));
  auto now = t0;
  // Each wait is checked from both sides: not due 1 ms before its end, due exactly at it. After
  // 800 ms doubling would give 1600 ms, which the longest wait cuts to 1000 ms.
  for (const auto wait : {50ms, 100ms, 200ms, 400ms, 800ms, 1000ms, 1000ms}) {
    schedule.failed(now);
    EXPECT_FALSE(schedule.due(now + wait - 1ms)) << wait.count();
    EXPECT_TRUE(schedule.due(now + wait)) << wait.count();
    now += wait;
  }
  // Starting again must also forget the grown wait: the failure after it is followed by 50 ms, not
  // another 1000 ms.
  schedule.start(now);
  EXPECT_TRUE(schedule.due(now));
  schedule.failed(now);
  EXPECT_TRUE(schedule.due(now + 50ms)) << "a new rebuild starts from the first wait";
}

// The system's side, scripted: openings and looks are taken in order (an opening when none is
// left, a still look when none is left); both kinds of pixels are buffers of their own.
struct FakeSystem {
  // An opening left here is taken by the very next try, so tests whose first duplication should
  // succeed fill this only after the first grab.
  std::deque<DuplicationOpening> openings;
  std::deque<DuplicatedLook> looks;
  bool gdi_fails = false;
  // Holds the area of each try, failed ones included, so its size counts the tries.
  std::vector<ScreenRect> opened;
  int closes = 0, gdi_grabs = 0;
  // The bytes are never compared. Separate buffers give each backend its own address, by which a
  // test tells who served a grab.
  std::vector<std::uint8_t> duplicated = std::vector<std::uint8_t>(64), gdi = std::vector<std::uint8_t>(64);

  // The calls hold a pointer to this object, so it must outlive the CaptureBackends built from
  // them. In return, a test can change the script between grabs and the next call sees it.
  CaptureCalls calls() {
    return {
        [this](const ScreenRect& area) {
          opened.push_back(area);
          // Success is the default, so a try that should not have happened cannot pass for a
          // failed one: it adds to the opened areas and would bring the duplication back.
          if (openings.empty()) return DuplicationOpening{true, false, {}};
          auto next = openings.front();
          openings.pop_front();
          return next;
        },
        [this] {
          if (looks.empty()) return DuplicatedLook{};
          auto next = looks.front();
          looks.pop_front();
          return next;
        },
        [this] { ++closes; },
        [this](const ScreenRect& area) {
          // Counted before the throw, so a refused grab counts too.
          ++gdi_grabs;
          if (gdi_fails) throw std::runtime_error("BitBlt refused");
          return GrabPixels{gdi.data(), 16, 4, area};
        },
    };
  }
  DuplicatedLook drawn(std::vector<ScreenRect> changed, const ScreenRect& area) {
    return {DuplicatedLook::Status::drawn, {duplicated.data(), 16, 4, area}, std::move(changed), {}};
  }
  static DuplicatedLook lost() { return {DuplicatedLook::Status::lost, {}, {}, "access lost"}; }
};

// The area starts at 100, not 0, so regions in desktop coordinates would not match the expected
// ones, which count from the area's corner.
const ScreenRect AREA{100, 0, 4, 4};
const std::vector<ScreenRect> ALL{{0, 0, 4, 4}};
const auto T0 = Clock::time_point{} + 1h;

::testing::AssertionResult from(const std::optional<BackendGrab>& grab, const std::vector<std::uint8_t>& buffer,
                                const std::vector<ScreenRect>& changed) {
  // This check comes first because the ones below read through the optional.
  if (!grab) return ::testing::AssertionFailure() << "no grab";
  if (grab->pixels.data != buffer.data()) return ::testing::AssertionFailure() << "the other backend's pixels";
  if (grab->pixels.area != AREA) return ::testing::AssertionFailure() << "another area";
  if (grab->changed != changed) return ::testing::AssertionFailure() << grab->changed.size() << " other changes";
  return ::testing::AssertionSuccess();
}

// A first opening that fails is final. The script holds just one failure, so a second try, even
// for another monitor or 10 s later, would succeed and show up as a second opened area.
TEST(CaptureBackends, WithoutDuplicationGdiServesEveryGrabAndThatIsLoggedOnce) {
  test::StderrCapture log;
  FakeSystem system;
  system.openings.push_back({false, false, "DuplicateOutput failed: not implemented"});
  CaptureBackends backends(system.calls());
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(from(backends.grab(AREA, false, T0 + i * 1s), system.gdi, ALL)) << i;
  }
  const auto other = backends.grab({0, 0, 4, 4}, false, T0 + 10s);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->pixels.data, system.gdi.data()) << "another monitor";
  EXPECT_EQ(system.opened.size(), 1u) << "never tried again";
  EXPECT_EQ(log.count("Desktop duplication is not available (DuplicateOutput failed: not implemented), capturing with GDI"), 1u);
}

TEST(CaptureBackends, TheDuplicationReportsWhatChanged) {
  FakeSystem system;
  CaptureBackends backends(system.calls());
  // Each of the six grabs below takes one look, in this order. The first look names a single
  // pixel, yet its grab must report the whole area, since nothing came before it.
  system.looks = {system.drawn({{1, 1, 1, 1}}, AREA), system.drawn({{0, 0, 2, 1}, {3, 3, 1, 1}}, AREA),
                  DuplicatedLook{}, system.drawn({}, AREA), DuplicatedLook{}, system.drawn({{2, 2, 1, 1}}, AREA)};
  EXPECT_TRUE(from(backends.grab(AREA, false, T0), system.duplicated, ALL)) << "its first image is all new";
  EXPECT_EQ(system.opened, std::vector<ScreenRect>{AREA});
  EXPECT_TRUE(from(backends.grab(AREA, false, T0), system.duplicated, {{0, 0, 2, 1}, {3, 3, 1, 1}}));
  EXPECT_EQ(backends.grab(AREA, false, T0), std::nullopt) << "nothing drawn";
  EXPECT_EQ(backends.grab(AREA, false, T0), std::nullopt) << "a new image that changed nothing";
  // The caller needs a picture but the look brought none, so GDI supplies it. This is the one GDI
  // grab counted below.
  EXPECT_TRUE(from(backends.grab(AREA, true, T0), system.gdi, ALL)) << "all asked while nothing is new";
  EXPECT_TRUE(from(backends.grab(AREA, true, T0), system.duplicated, ALL)) << "all asked of a new image";
  EXPECT_EQ(system.gdi_grabs, 1);
  EXPECT_EQ(system.closes, 0);
  ASSERT_TRUE(backends.last_pixels());
  EXPECT_EQ(backends.last_pixels()->data, system.duplicated.data());
}

TEST(CaptureBackends, GdiServesUntilANewDuplicationHasItsFirstImage) {
  FakeSystem system;
  CaptureBackends backends(system.calls());
  // Two still looks come before the first image. Until it arrives a still look means a GDI grab;
  // afterwards it means no grab at all, as the last line checks.
  system.looks = {DuplicatedLook{}, DuplicatedLook{}, system.drawn({{1, 1, 1, 1}}, AREA)};
  EXPECT_TRUE(from(backends.grab(AREA, false, T0), system.gdi, ALL));
  EXPECT_TRUE(from(backends.grab(AREA, false, T0), system.gdi, ALL));
  EXPECT_TRUE(from(backends.grab(AREA, false, T0), system.duplicated, ALL));
  EXPECT_EQ(backends.grab(AREA, false, T0), std::nullopt);
}

// A lost duplication (a desktop switch, a UAC prompt, a mode change): GDI serves at once and
// every grab while the duplication is made anew, tries at most a second apart, and the duplication
// serves again from its first image on.
TEST(CaptureBackends, ALostDuplicationIsMadeAnewWhileGdiServes) {
  test::StderrCapture log;
  FakeSystem system;
  CaptureBackends backends(system.calls(), {50ms, 1000ms});
  system.looks = {system.drawn({}, AREA), FakeSystem::lost()};
  ASSERT_TRUE(from(backends.grab(AREA, false, T0), system.duplicated, ALL));
  // Queued after the first grab, which has to open successfully. Only the tries after the loss
  // meet these failures.
  for (int i = 0; i < 40; ++i) system.openings.push_back({false, false, "E_ACCESSDENIED"});

  std::vector<Clock::time_point> tries;
  auto now = T0;
  // Grabs come every 8 ms until the 40 failures are used up. The first takes the lost look and
  // does not try yet. The waits add up to about 36 s, so the 60 s limit only ends a loop that
  // stopped trying.
  for (; system.openings.size() > 0 && now < T0 + 60s; now += 8ms) {
    const std::size_t opened = system.opened.size();
    EXPECT_TRUE(from(backends.grab(AREA, false, now), system.gdi, ALL)) << (now - T0).count();
    if (system.opened.size() > opened) tries.push_back(now);
  }
  EXPECT_EQ(system.closes, 1);
  ASSERT_EQ(tries.size(), 40u);
  EXPECT_EQ(tries[0], T0 + 8ms) << "the first try comes with the grab after the loss";
  // A try happens only within a grab, so a wait of 1000 ms may be noticed up to one 8 ms step
  // late.
  for (std::size_t i = 1; i < tries.size(); ++i) EXPECT_LE(tries[i] - tries[i - 1], 1008ms) << i;
  // On the 8 ms grid these gaps are 200 ms and 104 ms, from waits of 200 ms and 100 ms.
  EXPECT_GT(tries[3] - tries[2], tries[2] - tries[1]) << "the waits grow";

  system.looks = {system.drawn({{1, 1, 1, 1}}, AREA), system.drawn({{2, 2, 1, 1}}, AREA)};
  // One opening at the start and 40 failed tries make 41. The 42nd finds the script empty and
  // succeeds, and the same grab already takes the first image.
  for (; system.opened.size() == 41 && now < T0 + 60s; now += 8ms) {
    const auto grab = backends.grab(AREA, false, now);
    if (system.opened.size() == 41) {
      EXPECT_TRUE(from(grab, system.gdi, ALL)) << (now - T0).count();
    } else {
      EXPECT_TRUE(from(grab, system.duplicated, ALL)) << "the new duplication's first image";
      EXPECT_LE(now - tries.back(), 1000ms);
    }
  }
  ASSERT_EQ(system.opened.size(), 42u);
  EXPECT_TRUE(from(backends.grab(AREA, false, now), system.duplicated, {{2, 2, 1, 1}}));
  EXPECT_EQ(log.count("Desktop duplication lost (access lost), capturing with GDI until it is made anew"), 1u);
  // Forty tries failed with this reason, but only one line may be logged.
  EXPECT_EQ(log.count("cannot be made anew yet (E_ACCESSDENIED)"), 1u);
  EXPECT_EQ(log.count("Desktop duplication made anew"), 1u);
}

// The second field of an opening marks a failure that will not pass. After "busy" the tries go on;
// after the lasting one they stop, although a further try would succeed here. The 500 grabs cover
// 4 s, well past the next waits.
TEST(CaptureBackends, ALastingFailureLeavesGdiForGood) {
  FakeSystem system;
  CaptureBackends backends(system.calls());
  system.looks = {system.drawn({}, AREA), FakeSystem::lost()};
  backends.grab(AREA, false, T0);
  system.openings = {{false, false, "busy"}, {false, true, "the output is rotated"}};
  auto now = T0;
  for (int i = 0; i < 500; ++i, now += 8ms) EXPECT_TRUE(from(backends.grab(AREA, false, now), system.gdi, ALL)) << i;
  EXPECT_EQ(system.opened.size(), 3u) << "the first, then two tries";
}

// Asking for another area closes the current duplication and opens one for the new area within the
// same grab, whose first image again counts as wholly changed.
TEST(CaptureBackends, AnotherAreaIsDuplicatedAnewAtOnce) {
  FakeSystem system;
  CaptureBackends backends(system.calls());
  const ScreenRect other{0, 0, 4, 4};
  system.looks = {system.drawn({}, AREA), system.drawn({}, other)};
  backends.grab(AREA, false, T0);
  const auto grab = backends.grab(other, false, T0 + 8ms);
  EXPECT_EQ(system.opened, (std::vector<ScreenRect>{AREA, other}));
  EXPECT_EQ(system.closes, 1);
  ASSERT_TRUE(grab);
  EXPECT_EQ(grab->pixels.data, system.duplicated.data());
  EXPECT_EQ(grab->changed, ALL);
}

// A mode change: the duplication is lost before the monitor has its new size, so the try for the
// old size fails; the new size is tried at once, not after the wait.
TEST(CaptureBackends, ANewAreaWhileMakingAnewIsTriedAtOnce) {
  FakeSystem system;
  CaptureBackends backends(system.calls(), {500ms, 1000ms});
  const ScreenRect resized{100, 0, 2, 2};
  system.looks = {system.drawn({}, AREA), FakeSystem::lost()};
  backends.grab(AREA, false, T0);
  backends.grab(AREA, false, T0);
  system.openings = {{false, false, "the output's mode and its desktop rectangle differ"}};
  backends.grab(AREA, false, T0 + 8ms);
  // The failure at 8 ms set a wait of 500 ms, so this grab makes no try and the opened areas hold
  // AREA only twice. The resized area 8 ms later does not sit out that wait.
  backends.grab(AREA, false, T0 + 16ms);
  system.looks = {system.drawn({}, resized)};
  const auto grab = backends.grab(resized, false, T0 + 24ms);
  EXPECT_EQ(system.opened, (std::vector<ScreenRect>{AREA, AREA, resized}));
  ASSERT_TRUE(grab);
  EXPECT_EQ(grab->pixels.data, system.duplicated.data());
}

TEST(CaptureBackends, AFailingGdiFreezesThePictureOnlyWhileTheDuplicationIsMadeAnew) {
  test::StderrCapture log;
  FakeSystem system;
  // The first grab still succeeds, because the duplication serves it without calling GDI.
  system.gdi_fails = true;
  {
    CaptureBackends backends(system.calls());
    system.looks = {system.drawn({}, AREA), FakeSystem::lost()};
    backends.grab(AREA, false, T0);
    system.openings = {{false, false, "busy"}, {false, false, "busy"}};
    // While a new duplication may still come, a failed GDI grab is reported as no change instead
    // of thrown, and two failures in a row log one line.
    EXPECT_EQ(backends.grab(AREA, false, T0), std::nullopt);
    EXPECT_FALSE(backends.last_pixels()) << "the lost duplication's pixels went with it";
    EXPECT_EQ(backends.grab(AREA, false, T0 + 8ms), std::nullopt);
    EXPECT_EQ(log.count("Screen grab failed while the duplication is made anew: BitBlt refused"), 1u);
  }
  // Here the first opening fails, so GDI is the only source left and its error has to reach the
  // caller.
  system.openings = {{false, false, "not implemented"}};
  CaptureBackends without(system.calls());
  EXPECT_THROW(without.grab(AREA, false, T0), std::runtime_error);
}

}  // namespace
}  // namespace zuva
