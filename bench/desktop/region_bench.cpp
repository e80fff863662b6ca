// Region updates against full frames, side by side in one run, on the 1920x1080 desktop fixture:
// per scene (a typed line, a scrolled text band, a 640x360 video-like area, the whole screen) the
// encode time and bytes of the region update (changed tiles found by memcmp against the shadow,
// merged, encoded on the pool) and of the full frame that the base protocol sends for the same
// change, and the ratio (where most of the screen changes the region path sends a full frame too).
// Then the quality refresh of the same area once it stops changing.
// Usage: desktop_region_bench [fixture.png]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "client/capture/region_encoder.hpp"
#include "support/x11_desk.hpp"

namespace {

using namespace zuva;
using Clock = std::chrono::steady_clock;

struct Scene {
  const char* name;
  ScreenRect area;  // what changes each step
};

// BGRX copy of an RGB picture.
std::vector<std::uint8_t> bgrx(const test::RgbPicture& picture) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(picture.width) * picture.height * 4);
  for (std::size_t i = 0; i < out.size() / 4; ++i) {
    out[4 * i] = picture.pixels[3 * i + 2];
    out[4 * i + 1] = picture.pixels[3 * i + 1];
    out[4 * i + 2] = picture.pixels[3 * i];
  }
  return out;
}

// Changes the area's pixels in a way that differs every step (a moving pattern).
void change(std::vector<std::uint8_t>& pixels, int width, const ScreenRect& area, int step) {
  for (int y = area.top; y < area.top + area.height; ++y) {
    std::uint8_t* row = pixels.data() + (static_cast<std::size_t>(y) * width + area.left) * 4;
    for (int x = 0; x < area.width; ++x) row[4 * x + (step + x / 8 + y / 8) % 3] ^= 0x5a;
  }
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::string fixture = argc > 1 ? argv[1] : ZUVA_FIXTURE_DIR "/desktop-1920x1080.png";
  const test::RgbPicture picture = test::load_picture(fixture);
  const int W = picture.width, H = picture.height;
  const Scene scenes[] = {
      {"typed line (300x16)", {200, 300, 300, 16}},
      {"scrolled text (800x400)", {900, 500, 800, 400}},
      {"video (640x360)", {300, 600, 640, 360}},
      {"whole screen", {0, 0, W, H}},
  };
  constexpr int STEPS = 40;
  std::printf("%-26s %14s %14s %14s %14s %8s %8s\n", "scene", "update ms", "update bytes", "full ms", "full bytes",
              "ms ratio", "B ratio");
  for (const Scene& scene : scenes) {
    std::vector<std::uint8_t> pixels = bgrx(picture);
    const PixelBuffer buffer{pixels.data(), W, H, W * 4, PixelLayout::bgrx};
    RegionEncoder regions;
    JpegEncoder full;
    auto now = Clock::now();
    DamagedGrab grab{buffer, {{0, 0, W, H}}, true};
    regions.next(&grab, now);
    // The first full frame went lossy: its refresh comes first, apart from the scene's figures.
    now += std::chrono::seconds(1);
    const RegionStep first_refresh = regions.next(nullptr, now);
    const auto* sharp = std::get_if<RegionUpdate>(&first_refresh);
    grab.full = false;
    grab.damaged = {scene.area};
    double update_ms = 0, full_ms = 0;
    std::size_t update_bytes = 0, full_bytes = 0;
    for (int step = 0; step < STEPS; ++step) {
      change(pixels, W, scene.area, step);
      now += std::chrono::milliseconds(16);  // a change every frame: never due a refresh meanwhile
      auto start = Clock::now();
      const RegionStep result = regions.next(&grab, now);
      update_ms += ms(Clock::now() - start);
      if (const auto* update = std::get_if<RegionUpdate>(&result)) update_bytes += update->to_bytes().size();
      if (const auto* frame = std::get_if<FrameMessage>(&result)) update_bytes += frame->to_bytes().size();
      start = Clock::now();
      full_bytes += full.encode(buffer).size() + FRAME_HEADER_SIZE;
      full_ms += ms(Clock::now() - start);
    }
    std::printf("%-26s %14.2f %14zu %14.2f %14zu %8.2f %8.3f\n", scene.name, update_ms / STEPS,
                update_bytes / STEPS, full_ms / STEPS, full_bytes / STEPS, (update_ms / STEPS) / (full_ms / STEPS),
                static_cast<double>(update_bytes) / static_cast<double>(full_bytes));
    // Once still: the refresh of the scene's area.
    const auto start = Clock::now();
    const RegionStep refresh = regions.next(nullptr, now + std::chrono::seconds(1));
    const double refresh_ms = ms(Clock::now() - start);
    const auto* update = std::get_if<RegionUpdate>(&refresh);
    std::printf("%-26s refresh of the area %.2f ms, %zu bytes (of the whole screen at the start: %zu bytes)\n", "",
                refresh_ms, update ? update->to_bytes().size() : 0, sharp ? sharp->to_bytes().size() : 0);
  }
}
