#include "client/gui/viewer_platform.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <tk.h>

#include <algorithm>
#include <vector>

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

std::vector<Atom> atom_list_property(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> atoms;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      type == XA_ATOM && format == 32) {
    const auto* list = reinterpret_cast<Atom*>(data);
    atoms.assign(list, list + count);
  }
  if (data != nullptr) XFree(data);
  return atoms;
}

// True when a live EWMH window manager says it maximises windows, which is what Tk's -zoomed asks
// of it. Without one (a bare X server) nothing would honour the request.
bool window_manager_maximises(Tk& tk) {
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
  const auto supported = atom_list_property(display, root, XInternAtom(display, "_NET_SUPPORTED", False));
  const auto has = [&](const char* name) {
    return std::find(supported.begin(), supported.end(), XInternAtom(display, name, False)) != supported.end();
  };
  return has("_NET_WM_STATE") && has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
}

Tk_Window tk_window(Tk& tk, const std::string& widget) {
  return Tk_NameToWindow(tk.interp(), widget.c_str(), Tk_MainWindow(tk.interp()));
}

}  // namespace

void bind_wheel_buttons(Tk& tk, const std::string& widget, const std::string& command) {
  // X11 reports each wheel notch as a press of button 4 (away from the user) or 5.
  tk.call({"bind", widget, "<Button-4>", Tk::list({command}) + " %x %y 120"});
  tk.call({"bind", widget, "<Button-5>", Tk::list({command}) + " %x %y -120"});
}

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
