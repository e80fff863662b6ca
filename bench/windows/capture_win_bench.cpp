// The Windows host's cost per changed frame on the GDI path, under Wine or on Windows, measured side
// by side in one run: ScreenCapture::capture() (BitBlt, MD5, JPEG) against its BitBlt alone, with a
// full-screen window that changes a quarter of the screen before every capture.
// Usage: windows_capture_bench [frames]   (default 60); run it under scripts/windows/wine-run with
// ZUVA_WINE_SCREEN=1920x1080x24 for the 1080p figure.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "client/capture/screen_capture.hpp"
#include "support/percentile.hpp"
#include "test_window_win.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::stoi(argv[1]) : 60;
  zuva::test::TestWindow window(2, 2, [](int c, int r) {
    return zuva::test::Colour{static_cast<std::uint8_t>(60 + 100 * c), static_cast<std::uint8_t>(90 + 80 * r), 120};
  });
  zuva::ScreenCapture capture;
  std::vector<double> product, bare;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, window.width(), window.height());
  SelectObject(memory, bitmap);
  int changed = 0;
  for (int i = 0; i < frames; ++i) {
    const auto shade = static_cast<std::uint8_t>(i % 2 ? 30 : 220);
    window.repaint(0, 0, {shade, shade, shade});
    auto start = Clock::now();
    if (capture.capture()) ++changed;
    product.push_back(ms_since(start));
    start = Clock::now();
    BitBlt(memory, 0, 0, window.width(), window.height(), screen, 0, 0, SRCCOPY | CAPTUREBLT);
    GdiFlush();
    bare.push_back(ms_since(start));
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  std::printf("screen %dx%d, %d captures, %d changed frames\n", window.width(), window.height(), frames, changed);
  std::printf("%-34s %10s %10s\n", "per changed frame (ms)", "median", "p90");
  std::printf("%-34s %10.1f %10.1f\n", "ScreenCapture::capture()", zuva::test::percentile(product, 0.5),
              zuva::test::percentile(product, 0.9));
  std::printf("%-34s %10.1f %10.1f\n", "BitBlt alone", zuva::test::percentile(bare, 0.5),
              zuva::test::percentile(bare, 0.9));
  std::printf("%-34s %10.2f\n", "ratio (median)",
              zuva::test::percentile(product, 0.5) / zuva::test::percentile(bare, 0.5));
  return changed == frames ? 0 : 1;
}
