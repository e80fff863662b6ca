// A test's own X client on one display: shows pictures in windows of its own, reads the screen
// back, finds the program's windows and watches input that reaches its windows. Test thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace zuva::test {

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // RGB rows
};

// Loads any image file ImageMagick reads, optionally resized to exactly width x height.
RgbPicture load_picture(const std::string& path, int width = 0, int height = 0);
// Mean absolute difference per channel over the whole picture (same sizes required).
double mean_difference(const RgbPicture& a, const RgbPicture& b);
// Peak signal-to-noise ratio in dB over all channels (same sizes required); 99 for equal pictures.
double psnr(const RgbPicture& a, const RgbPicture& b);
// The RGB part of RGBA rows without padding.
RgbPicture rgb_picture(const std::uint8_t* rgba, int width, int height);
// Averages blocks down to width x height: compares a screen with a scaled, JPEG-coded copy of it
// without sampling phase or coding noise mattering.
RgbPicture average_picture(const RgbPicture& picture, int width, int height);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;  // x, y relative to the root window
};

class X11Desk {
 public:
  explicit X11Desk(const std::string& display_name);
  ~X11Desk();
  X11Desk(const X11Desk&) = delete;
  X11Desk& operator=(const X11Desk&) = delete;

  Display* display() const { return _display; }
  // An unmanaged window showing the picture at (x, y), raised above others. Input events of
  // keys and buttons are selected on it.
  Window show_picture(const RgbPicture& picture, int x, int y);
  void draw_picture(Window window, const RgbPicture& picture, int x = 0, int y = 0);
  void move_window(Window window, int x, int y);
  void destroy_window(Window window);
  RgbPicture grab(int x, int y, int width, int height);

  std::string window_name(Window window);
  // The first window (depth-first from the root) whose title is `name`.
  std::optional<Window> find_window(const std::string& name);
  std::vector<Window> children(Window window);
  Geometry geometry(Window window);
  std::pair<int, int> pointer_position();
  // What a window manager's close button does: WM_DELETE_WINDOW to the window.
  void close_window(Window window);
  // Gives the keyboard focus to the window.
  void focus(Window window);
  // Pending key and button events of our windows, as text lines: "key <keysym name>" and
  // "button <n> <x> <y>" (root coordinates).
  std::vector<std::string> take_input_events();

 private:
  Display* _display = nullptr;
  std::map<Window, Pixmap> _backgrounds;
};

}  // namespace zuva::test
