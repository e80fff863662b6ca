#include "client/gui/viewer_platform.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <tk.h>

#include <algorithm>
#include <vector>

#include "client/gui/screen_monitors.hpp"
#include "client/gui/window_placement.hpp"
#include "client/gui/wm_geometry.hpp"

namespace zuva {
namespace {

int ignore_x_error(ClientData, XErrorEvent*) { return 0; }

// The window a property of type WINDOW names, or None.
Window window_property(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window result = None;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      type == XA_WINDOW && format == 32 && count == 1) {
    result = *reinterpret_cast<Window*>(data);
  }
  if (data != nullptr) XFree(data);
  return result;
}

// A property of 32-bit items (atoms, cardinals) as Xlib hands them over: one long each.
std::vector<unsigned long> long_list_property(Display* display, Window window, Atom property, Atom wanted_type) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, wanted_type, &type, &format, &count, &after,
                         &data) == Success &&
      type == wanted_type && format == 32) {
    const auto* list = reinterpret_cast<unsigned long*>(data);
    items.assign(list, list + count);
  }
  if (data != nullptr) XFree(data);
  return items;
}

// True when a live EWMH window manager says it supports every one of the window states, which is
// what Tk's -zoomed and -fullscreen ask of it. Without one (a bare X server) nothing would honour them.
bool window_manager_supports(Tk& tk, std::initializer_list<const char*> states) {
  Tk_Window main = Tk_MainWindow(tk.interp());
  Display* display = Tk_Display(main);
  const Window root = RootWindow(display, Tk_ScreenNumber(main));
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  // A window manager that has gone leaves a stale check window behind; reading it then fails.
  Tk_ErrorHandler handler = Tk_CreateErrorHandler(display, -1, -1, -1, ignore_x_error, nullptr);
  const Window wm = window_property(display, root, check);
  const bool alive = wm != None && window_property(display, wm, check) == wm;
  XSync(display, False);
  Tk_DeleteErrorHandler(handler);
  if (!alive) return false;
  const auto supported = long_list_property(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM);
  const auto has = [&](const char* name) {
    return std::find(supported.begin(), supported.end(), XInternAtom(display, name, False)) != supported.end();
  };
  if (!has("_NET_WM_STATE")) return false;
  for (const char* state : states) {
    if (!has(state)) return false;
  }
  return true;
}

bool window_manager_maximises(Tk& tk) {
  return window_manager_supports(tk, {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
}

Tk_Window tk_window(Tk& tk, const std::string& widget) {
  return Tk_NameToWindow(tk.interp(), widget.c_str(), Tk_MainWindow(tk.interp()));
}

}  // namespace

WindowRoom window_room(Tk& tk, const std::string& window) {
  // On the primary monitor, as the main window: never across the seam between two.
  const ScreenRect primary = primary_monitor(screen_monitors(tk));
  WindowRoom room{primary};
  if (!window_manager_maximises(tk)) return room;
  Tk_Window main = Tk_MainWindow(tk.interp());
  Display* display = Tk_Display(main);
  const Window root = RootWindow(display, Tk_ScreenNumber(main));
  // The work area of the first desktop: what the panels and docks leave.
  const auto work = long_list_property(display, root, XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL);
  if (work.size() >= 4) {
    room.work = intersect(primary, {static_cast<int>(work[0]), static_cast<int>(work[1]), static_cast<int>(work[2]),
                                    static_cast<int>(work[3])});
  }
  // Left, right, top, bottom, on Tk's wrapper (the parent of the toplevel's own window), which the
  // window manager frames; unknown until it has.
  tk.call({"update", "idletasks"});
  Window unused_root = None, wrapper = None, *children = nullptr;
  unsigned int child_count = 0;
  XQueryTree(display, std::stoul(tk.call({"winfo", "id", window}), nullptr, 0), &unused_root, &wrapper, &children,
             &child_count);
  if (children != nullptr) XFree(children);
  const auto frame = long_list_property(display, wrapper, XInternAtom(display, "_NET_FRAME_EXTENTS", False), XA_CARDINAL);
  if (frame.size() == 4) {
    room.frame_width = static_cast<int>(frame[0] + frame[1]);
    room.frame_height = static_cast<int>(frame[2] + frame[3]);
  }
  return room;
}

void set_full_screen(Tk& tk, const std::string& window, bool on) {
  if (window_manager_supports(tk, {"_NET_WM_STATE_FULLSCREEN"})) {
    tk.call({"wm", "attributes", window, "-fullscreen", on ? 1 : 0});
    return;
  }
  // No window manager: no frame either, so the monitor's area is the whole of the window.
  if (on) {
    const ScreenRect monitor = monitor_holding(screen_monitors(tk), window_area(tk, window));
    // No raise: Tk then keeps the window where it was and changes only its size.
    tk.call({"wm", "geometry", window, wm_geometry(monitor.width, monitor.height, monitor.left, monitor.top)});
  }
}

void bind_wheel_buttons(Tk& tk, const std::string& widget, const std::string& command) {
  // X11 reports each wheel notch as a press of button 4 (away from the user) or 5.
  tk.call({"bind", widget, "<Button-4>", Tk::list({command}) + " %x %y 120"});
  tk.call({"bind", widget, "<Button-5>", Tk::list({command}) + " %x %y -120"});
}

// Tk on X11 reports what the keyboard expects.
TkKeyEvent platform_key_event(TkKeyEvent event, bool) { return event; }

KeyModifiers key_modifiers(int tk_state) {
  const auto state = static_cast<unsigned int>(tk_state);
  return {(state & ControlMask) != 0, (state & Mod1Mask) != 0, (state & ShiftMask) != 0};
}

bool grab_keyboard(Tk& tk, const std::string& widget) {
  Tk_Window window = tk_window(tk, widget);
  if (window == nullptr || Tk_WindowId(window) == None) return false;
  // Owner events: keys still reach Tk's own windows, and through them the canvas's bindings.
  return XGrabKeyboard(Tk_Display(window), Tk_WindowId(window), True, GrabModeAsync, GrabModeAsync, CurrentTime) ==
         GrabSuccess;
}

void release_keyboard(Tk& tk, const std::string& widget) {
  Tk_Window window = tk_window(tk, widget);
  if (window == nullptr) return;
  XUngrabKeyboard(Tk_Display(window), CurrentTime);
  XSync(Tk_Display(window), False);  // given back before anyone else asks for it
}

void apply_window_fit(Tk& tk, const std::string& window, const WindowFit& fit) {
  if (window_manager_maximises(tk)) {
    tk.call({"wm", "attributes", window, "-zoomed", fit.maximised ? 1 : 0});
    if (fit.maximised) return;
  }
  tk.call({"wm", "geometry", window, wm_geometry(fit.width, fit.height, fit.x, fit.y)});
}

}  // namespace zuva
