/*
 * Lists the monitors of the main window's X screen through RandR, and falls back to the screen's
 * full size when that gives no entry.
 */
#include "client/gui/screen_monitors.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <tk.h>

namespace zuva {
namespace {

// RandR 1.5 is the first to list monitors (also those made with --setmonitor).
bool lists_monitors(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // The version is asked for only once the extension is known to exist. Version 1.4 is refused;
  // 1.5 and 2.0 pass.
  return XRRQueryExtension(display, &event_base, &error_base) && XRRQueryVersion(display, &major, &minor) &&
         (major > 1 || (major == 1 && minor >= 5));
}

}  // namespace

std::vector<ScreenMonitor> screen_monitors(Tk& tk) {
  Tk_Window main = Tk_MainWindow(tk.interp());
  Display* display = Tk_Display(main);
  const int screen = Tk_ScreenNumber(main);
  std::vector<ScreenMonitor> list;
  if (lists_monitors(display)) {
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* monitors = XRRGetMonitors(display, RootWindow(display, screen), True, &count);
    for (int i = 0; i < count; ++i) {
      list.push_back({{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height}, monitors[i].primary != 0});
    }
    // The values were copied into the list above, so the library's array can go.
    if (monitors != nullptr) XRRFreeMonitors(monitors);
  }
  if (list.empty()) list.push_back({{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)}, true});
  return list;
}

}  // namespace zuva
