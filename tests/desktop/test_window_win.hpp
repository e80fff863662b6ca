// A full-screen Win32 window for the Windows desktop services' tests: it paints solid colour cells
// that a test may change, and records the pointer and keyboard messages it receives. Its own thread
// runs its message loop; the test's thread reads its record. Lives for one test (or one program:
// the end-to-end tests' recorder, which reports each message as it comes).
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zuva::test {

using Colour = std::array<std::uint8_t, 3>;  // red, green, blue

// One message the window received.
struct Received {
  UINT message = 0;
  int x = 0, y = 0;      // pointer messages: client coordinates (= screen coordinates here)
  WPARAM wparam = 0;     // keys: the virtual key; WM_CHAR: the UTF-16 unit; wheel: its word
  LPARAM lparam = 0;
};

class TestWindow {
 public:
  // Covers the primary monitor with columns x rows cells, cell (c, r) painted colour(c, r); returns
  // once the window is shown, painted, in front and has the keyboard focus. `on_received`, when
  // given, is called on the window's thread with each recorded message; it must stay callable as
  // long as the window lives.
  TestWindow(int columns, int rows, std::function<Colour(int, int)> colour,
             std::function<void(const Received&)> on_received = {});
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  int width() const { return _width; }
  int height() const { return _height; }
  // The cell's rectangle in screen coordinates.
  RECT cell(int column, int row) const;
  // Paints one cell anew in another colour; returns once the window has painted it.
  void repaint(int column, int row, Colour colour);

  std::vector<Received> received() const;
  void forget_received();

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run(std::promise<void>& shown);
  void paint();
  void call(std::function<void()> task);  // on the window's thread, waited for

  int _columns, _rows;
  int _width = 0, _height = 0;
  mutable std::mutex _lock;
  std::vector<Colour> _colours;  // row by row
  std::vector<Received> _received;
  std::function<void(const Received&)> _on_received;
  HWND _window = nullptr;
  std::thread _thread;
};

}  // namespace zuva::test
