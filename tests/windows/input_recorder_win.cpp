// The end-to-end tests' window on the Windows host: the test window of the desktop tests over the
// whole primary monitor, reporting on stderr each message it receives, one line each, for the Linux
// side to read: "ready" once it is in front with the focus, then "move X Y", "down X Y" (left
// button) and "char U+XXXX" (a UTF-16 unit of WM_CHAR), in screen coordinates. Runs until killed.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "test_window_win.hpp"

int main() {
  using zuva::test::Received;
  const auto report = [](const Received& r) {
    switch (r.message) {
      case WM_MOUSEMOVE: std::fprintf(stderr, "move %d %d\n", r.x, r.y); break;
      case WM_LBUTTONDOWN: std::fprintf(stderr, "down %d %d\n", r.x, r.y); break;
      case WM_CHAR: std::fprintf(stderr, "char U+%04X\n", static_cast<unsigned>(r.wparam)); break;
      default: return;
    }
    std::fflush(stderr);
  };
  zuva::test::TestWindow window(
      4, 3,
      [](int c, int r) {
        return zuva::test::Colour{static_cast<std::uint8_t>(60 + 50 * c), static_cast<std::uint8_t>(60 + 60 * r), 140};
      },
      report);
  std::fprintf(stderr, "ready %dx%d\n", window.width(), window.height());
  std::fflush(stderr);
  Sleep(INFINITE);
}
