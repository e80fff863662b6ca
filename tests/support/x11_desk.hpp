// A test's own X client on one display: paints and shows pictures, makes windows that watch input,
// reads the screen and the pointer back, finds the program's windows and waits for events.
// Test thread only; lives as long as the test that made it.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

#include "support/rgb_picture.hpp"

namespace zuva::test {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;  // x, y relative to the root window
};

class X11Desk {
 public:
  // Errors about windows that vanished while this client looked at them are ignored on its own
  // connection; every other error goes to the handler that was there before.
  explicit X11Desk(const std::string& display_name);
  ~X11Desk();
  X11Desk(const X11Desk&) = delete;
  X11Desk& operator=(const X11Desk&) = delete;

  Display* display() const { return _display; }
  Window root() const { return DefaultRootWindow(_display); }

  // Draws the picture onto the drawable at (x, y) once, and waits until the server has done it.
  void paint(Drawable target, int x, int y, const RgbPicture& picture);
  // An unmanaged window showing the picture at (x, y), raised above others. Input events of
  // keys and buttons are selected on it.
  Window show_picture(const RgbPicture& picture, int x, int y);
  // Makes the picture part of the window's background, which the server repaints by itself.
  void draw_picture(Window window, const RgbPicture& picture, int x = 0, int y = 0);
  // A mapped, black, unmanaged window that selects the given events, once it is exposed; the
  // keyboard focus goes to it.
  Window make_window(int x, int y, int width, int height, long event_mask);
  void move_window(Window window, int x, int y);
  void destroy_window(Window window);
  RgbPicture grab(int x, int y, int width, int height);

  std::string window_name(Window window);
  // The first window (depth-first from the root) whose title is `name`.
  std::optional<Window> find_window(const std::string& name);
  std::vector<Window> children(Window window);
  Window parent(Window window);
  // The window's _NET_WM_ICON (width, height, then ARGB pixels); empty when it has none.
  std::vector<unsigned long> net_wm_icon(Window window);
  Geometry geometry(Window window);
  std::pair<int, int> pointer_position();
  // What a window manager's close button does: WM_DELETE_WINDOW to the window.
  void close_window(Window window);
  // Gives the keyboard focus to the window.
  void focus(Window window);
  // Which keys (keycodes, read with XQueryKeymap) and pointer buttons (a mask of Button1Mask to
  // Button5Mask) the server counts as down.
  std::vector<int> keys_down();
  unsigned int buttons_down();
  // Pending key and button events of our windows, as text lines: "key <keysym name>" and
  // "button <n> <x> <y>" (root coordinates).
  std::vector<std::string> take_input_events();
  // The next event of one of the types, or nothing when none arrives before the deadline.
  // MappingNotify events are applied on the way; others are dropped.
  std::optional<XEvent> next_event(const std::vector<int>& types,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

 private:
  Window _unmanaged_window(int x, int y, int width, int height, XSetWindowAttributes attributes,
                           unsigned long value_mask);
  Display* _display = nullptr;
  std::map<Window, Pixmap> _backgrounds;
};

}  // namespace zuva::test
