#include "client/gui/screen_monitors.hpp"

#include <windows.h>

namespace zuva {
namespace {

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list_address) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  reinterpret_cast<std::vector<ScreenMonitor>*>(list_address)
      ->push_back({{r.left, r.top, r.right - r.left, r.bottom - r.top}, (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  return TRUE;
}

}  // namespace

// Windows has one desktop for all monitors; with the process's per-monitor DPI awareness the
// rectangles are physical pixels, as Tk's own sizes are.
std::vector<ScreenMonitor> screen_monitors(Tk& tk) {
  std::vector<ScreenMonitor> list;
  EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list));
  if (list.empty()) {
    list.push_back({{0, 0, std::stoi(tk.call({"winfo", "screenwidth", "."})),
                     std::stoi(tk.call({"winfo", "screenheight", "."}))},
                    true});
  }
  return list;
}

}  // namespace zuva
