// The host's cost per changed frame on the two platforms, side by side in one run: the Windows
// client's GDI path under Wine (windows_capture_bench.exe of the cross build, run through
// scripts/windows/wine-run) and the X11 path, ScreenCapture::capture() on an Xvfb of the same size
// showing the same scene: four flat cells, one of which changes shade before every capture.
// Usage: host_frame_cost_bench [frames]   (default 60)
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "client/capture/screen_capture.hpp"
#include "support/percentile.hpp"
#include "support/process.hpp"
#include "support/x11_desk.hpp"
#include "support/xvfb.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int WIDTH = 1920, HEIGHT = 1080;

struct Cost {
  double median = 0, p90 = 0;
};

// The Windows bench's colours: cell (c, r) of a 2 x 2 grid.
zuva::test::RgbPicture cell(int c, int r) {
  return zuva::test::solid_picture(WIDTH / 2, HEIGHT / 2,
                                   {static_cast<std::uint8_t>(60 + 100 * c), static_cast<std::uint8_t>(90 + 80 * r), 120});
}

Cost x11_cost(int frames) {
  zuva::test::XvfbDisplay server(std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) + "x24");
  server.make_default();
  zuva::test::X11Desk desk(server.name());
  std::vector<Window> cells;
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) cells.push_back(desk.show_picture(cell(c, r), c * WIDTH / 2, r * HEIGHT / 2));
  }
  const Window changing = cells.front();
  zuva::ScreenCapture capture;
  std::vector<double> times;
  int changed = 0;
  for (int i = 0; i < frames; ++i) {
    const auto shade = static_cast<std::uint8_t>(i % 2 ? 30 : 220);
    desk.draw_picture(changing, zuva::test::solid_picture(WIDTH / 2, HEIGHT / 2, {shade, shade, shade}));
    const auto start = Clock::now();
    if (capture.capture()) ++changed;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  capture.close();
  if (changed != frames) std::fprintf(stderr, "X11: only %d of %d captures saw the change\n", changed, frames);
  return {zuva::test::percentile(times, 0.5), zuva::test::percentile(times, 0.9)};
}

Cost wine_cost(int frames, std::string& output) {
  const auto result = zuva::test::run_command(
      {"env", "ZUVA_WINE_SCREEN=" + std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) + "x24", ZUVA_WINE_RUN,
       ZUVA_WINDOWS_CAPTURE_BENCH, std::to_string(frames)});
  output = result.output;
  std::smatch found;
  const std::regex line(R"(ScreenCapture::capture\(\)\s+([0-9.]+)\s+([0-9.]+))");
  if (result.exit_code != 0 || !std::regex_search(output, found, line)) return {};
  return {std::stod(found[1]), std::stod(found[2])};
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::stoi(argv[1]) : 60;
  std::string wine_output;
  const Cost wine = wine_cost(frames, wine_output);
  if (wine.median <= 0) {
    std::fprintf(stderr, "the Windows benchmark under Wine gave no figure:\n%s", wine_output.c_str());
    return 1;
  }
  const Cost x11 = x11_cost(frames);
  std::printf("host cost per changed frame, %dx%d, a quarter of the screen changed, %d frames\n", WIDTH, HEIGHT, frames);
  std::printf("%-34s %10s %10s\n", "ScreenCapture::capture() (ms)", "median", "p90");
  std::printf("%-34s %10.1f %10.1f\n", "Windows GDI path under Wine", wine.median, wine.p90);
  std::printf("%-34s %10.1f %10.1f\n", "X11 path", x11.median, x11.p90);
  std::printf("%-34s %10.2f\n", "ratio Wine / X11 (median)", wine.median / x11.median);
  return 0;
}
