/*
 * Places toplevels by asking Tk for window and monitor areas, choosing one monitor and computing a
 * rectangle for it. The centring functions only compute; nothing moves until a rectangle is passed
 * to set_window_area.
 */
#include "client/gui/window_placement.hpp"

#include "client/gui/screen_monitors.hpp"
#include "client/gui/wm_geometry.hpp"

namespace zuva {
namespace {

// winfo answers in text; std::stoi throws when that does not start with a number.
int window_info(Tk& tk, const char* what, const std::string& window) {
  return std::stoi(tk.call({"winfo", what, window}));
}

}  // namespace

ScreenRect window_area(Tk& tk, const std::string& toplevel) {
  return {window_info(tk, "rootx", toplevel), window_info(tk, "rooty", toplevel), window_info(tk, "width", toplevel),
          window_info(tk, "height", toplevel)};
}

ScreenRect centred_on_primary(Tk& tk, int width, int height) {
  return centred_on(primary_monitor(screen_monitors(tk)), width, height);
}

ScreenRect centred_beside(Tk& tk, const std::string& beside, int width, int height) {
  // Any widget will do for `beside`, as its toplevel is looked up first.
  const ScreenRect holder = window_area(tk, tk.call({"winfo", "toplevel", beside}));
  return centred_on(monitor_holding(screen_monitors(tk), holder), width, height);
}

ScreenRect top_centre_of_primary(Tk& tk, int width, int height) {
  return top_centre_of(primary_monitor(screen_monitors(tk)), width, height);
}

void set_window_area(Tk& tk, const std::string& toplevel, const ScreenRect& area) {
  tk.call({"wm", "geometry", toplevel, wm_geometry(area.width, area.height, area.left, area.top)});
}

}  // namespace zuva
