/*
 * Gives a test its own Xlib connection to a display, to show pictures and windows, read back
 * pixels, the window tree and the input state, and collect events. Xlib buffers requests, so
 * methods that change the screen end with a sync and their effect has reached the server when they
 * return. Test windows bypass the window manager, and their pictures are kept as background
 * pixmaps, remembered per window. All desks share one process-wide error handler, which ignores
 * errors about vanished windows on their connections only.
 */
#include "support/x11_desk.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "support/waiting.hpp"

namespace zuva::test {
namespace {

// Guards the three variables below. The error handler takes it too, so it must not be held across
// an Xlib call that may report an error.
std::mutex g_mutex;
std::set<Display*> g_desks;
XErrorHandler g_previous = nullptr;
// Xlib has one error handler per process. Installing this one twice would store it as its own
// predecessor, and an error passed on would then recurse without end.
bool g_installed = false;

// Windows of the programs under test come and go while a test walks the window tree; a request on
// one that just went is answered with an error that only means "gone". The programs' own handlers
// stay in charge of their connections.
int tolerate_vanished_windows(Display* display, XErrorEvent* error) {
  XErrorHandler previous;
  {
    std::lock_guard lock(g_mutex);
    const bool vanished =
        error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code == BadMatch;
    if (vanished && g_desks.count(display) > 0) return 0;
    // Copied so that the earlier handler runs without the lock; it may take its time or, like
    // Xlib's default one, end the process.
    previous = g_previous;
  }
  return previous ? previous(display, error) : 0;
}

// An 8-bit channel scaled into the bits of its mask: the same pixels at depth 16, 24 and 30.
unsigned long channel_bits(std::uint8_t value, unsigned long mask) {
  // For mask 0xF800 the shift is 11 and max is 31: value 128 gives (128 * 31 + 127) / 255 = 16,
  // stored as 0x8000, and 255 fills the mask. Adding 127 rounds to the nearest step. The mask must
  // not be zero.
  const int shift = std::countr_zero(mask);
  const unsigned long max = mask >> shift;
  return ((value * max + 127) / 255) << shift;
}

void put_picture(Display* display, Drawable target, GC gc, int x, int y, const RgbPicture& picture) {
  const int screen = DefaultScreen(display);
  const Visual* visual = DefaultVisual(display, screen);
  // Created without data, because Xlib works out the padded row length first: three pixels of 16
  // bits take 8 bytes per row, not 6.
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, 0,
                               nullptr, picture.width, picture.height, 32, 0);
  // Has to come from malloc, as XDestroyImage releases it with free.
  image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * picture.height));
  for (int row = 0; row < picture.height; ++row) {
    for (int col = 0; col < picture.width; ++col) {
      const Rgb c = picture.at(col, row);
      // XPutPixel deals with the image's pixel size and byte order, so only the channel masks
      // matter here.
      XPutPixel(image, col, row,
                channel_bits(c.r, visual->red_mask) | channel_bits(c.g, visual->green_mask) |
                    channel_bits(c.b, visual->blue_mask));
    }
  }
  XPutImage(display, target, gc, image, 0, 0, x, y, picture.width, picture.height);
  XDestroyImage(image);
}

}  // namespace

X11Desk::X11Desk(const std::string& display_name) : _display(XOpenDisplay(display_name.c_str())) {
  // Throws before the desk is registered; the destructor does not run for it.
  if (_display == nullptr) throw std::runtime_error("cannot open display " + display_name);
  std::lock_guard lock(g_mutex);
  g_desks.insert(_display);
  if (!g_installed) {
    g_installed = true;
    g_previous = XSetErrorHandler(tolerate_vanished_windows);
  }
}

// Closing comes before the erase, since it can still deliver errors from pending requests and
// those should be tolerated. It runs without the lock, which the error handler would need. The
// server then frees the windows and pixmaps of this connection.
X11Desk::~X11Desk() {
  XCloseDisplay(_display);
  std::lock_guard lock(g_mutex);
  g_desks.erase(_display);
}

// Draws straight onto the target and remembers nothing, so an exposure can wipe it out, unlike
// draw_picture. The target must have the screen's default depth.
void X11Desk::paint(Drawable target, int x, int y, const RgbPicture& picture) {
  const GC gc = XCreateGC(_display, target, 0, nullptr);
  put_picture(_display, target, gc, x, y, picture);
  XFreeGC(_display, gc);
  XSync(_display, False);
}

Window X11Desk::_unmanaged_window(int x, int y, int width, int height, XSetWindowAttributes attributes,
                                  unsigned long value_mask) {
  // Keeps a window manager from moving, framing or holding back the window, so it appears exactly
  // at x, y. The server reads only the attributes named in value_mask, so callers must pass a bit
  // for each one they set.
  attributes.override_redirect = True;
  return XCreateWindow(_display, root(), x, y, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                       value_mask | CWOverrideRedirect, &attributes);
}

Window X11Desk::show_picture(const RgbPicture& picture, int x, int y) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = KeyPressMask | ButtonPressMask;
  const Window window = _unmanaged_window(x, y, picture.width, picture.height, attributes, CWEventMask);
  // Drawn before mapping, so the window shows the picture from its first moment on screen.
  draw_picture(window, picture);
  XMapRaised(_display, window);
  XSync(_display, False);
  return window;
}

void X11Desk::draw_picture(Window window, const RgbPicture& picture, int x, int y) {
  // The picture becomes the window's background, so the X server repaints it after every
  // exposure without this client taking part.
  XWindowAttributes attributes{};
  // The pixmap takes the window's size, not the picture's. The first picture should cover the
  // whole window, as a new pixmap has undefined contents; show_picture sees to that by sizing the
  // window to the picture.
  XGetWindowAttributes(_display, window, &attributes);
  const int depth = DefaultDepth(_display, DefaultScreen(_display));
  const Pixmap pixmap = XCreatePixmap(_display, window, attributes.width, attributes.height, depth);
  const GC gc = XCreateGC(_display, pixmap, 0, nullptr);
  // Starts from the previous background, so a 20x20 picture at 5, 5 changes only those pixels and
  // the rest stays as it was.
  if (auto old = _backgrounds.find(window); old != _backgrounds.end()) {
    XCopyArea(_display, old->second, pixmap, gc, 0, 0, attributes.width, attributes.height, 0, 0);
    XFreePixmap(_display, old->second);
  }
  put_picture(_display, pixmap, gc, x, y, picture);
  XFreeGC(_display, gc);
  _backgrounds[window] = pixmap;
  XSetWindowBackgroundPixmap(_display, window, pixmap);
  // Setting a background does not repaint what is visible; clearing does.
  XClearWindow(_display, window);
  XSync(_display, False);
}

Window X11Desk::make_window(int x, int y, int width, int height, long event_mask) {
  XSetWindowAttributes attributes{};
  // Exposure is always selected, because the wait below relies on it.
  attributes.event_mask = event_mask | ExposureMask;
  attributes.background_pixel = BlackPixel(_display, DefaultScreen(_display));
  const Window window = _unmanaged_window(x, y, width, height, attributes, CWEventMask | CWBackPixel);
  XMapRaised(_display, window);
  // The first Expose shows that the window is on screen; only then can it take the focus, which X
  // refuses to an unmapped window. Other events that arrive during the wait are dropped.
  if (!next_event({Expose})) throw std::runtime_error("test window not exposed");
  focus(window);
  return window;
}

void X11Desk::move_window(Window window, int x, int y) {
  XMoveWindow(_display, window, x, y);
  XSync(_display, False);
}

void X11Desk::destroy_window(Window window) {
  XDestroyWindow(_display, window);
  // The entry goes with the pixmap, so draw_picture cannot later copy from one that was freed.
  if (auto background = _backgrounds.find(window); background != _backgrounds.end()) {
    XFreePixmap(_display, background->second);
    _backgrounds.erase(background);
  }
  XSync(_display, False);
}

RgbPicture X11Desk::grab(int x, int y, int width, int height) {
  // Reads the root window, so the result is what the screen shows, including other programs'
  // windows. A rectangle reaching beyond the screen causes a BadMatch, which the error handler
  // lets pass, and ends in the exception below.
  XImage* image = XGetImage(_display, DefaultRootWindow(_display), x, y, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) throw std::runtime_error("XGetImage failed");
  RgbPicture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      // Takes red, green and blue from bits 16, 8 and 0, so the visual must have that layout:
      // 0x336699 becomes 51, 102, 153.
      const unsigned long pixel = XGetPixel(image, col, row);
      auto* out = &picture.pixels[(static_cast<std::size_t>(row) * width + col) * 3];
      out[0] = (pixel >> 16) & 0xFF;
      out[1] = (pixel >> 8) & 0xFF;
      out[2] = pixel & 0xFF;
    }
  }
  XDestroyImage(image);
  return picture;
}

// Lists the direct children from bottom to top of the stacking order. A window that has vanished
// gives an empty list, the same as one without children.
std::vector<Window> X11Desk::children(Window window) {
  Window root, parent;
  Window* list = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (XQueryTree(_display, window, &root, &parent, &list, &count)) {
    out.assign(list, list + count);
    if (list) XFree(list);
  }
  return out;
}

// None for the root window, and also for a window that has vanished, as the variable starts as
// None.
Window X11Desk::parent(Window window) {
  Window root = None, parent = None, *list = nullptr;
  unsigned int count = 0;
  XQueryTree(_display, window, &root, &parent, &list, &count);
  if (list != nullptr) XFree(list);
  return parent;
}

std::vector<unsigned long> X11Desk::net_wm_icon(Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  // The length counts 32-bit units, so up to 16777216 values are read. A window without the
  // property leaves data null and the result empty.
  if (XGetWindowProperty(_display, window, XInternAtom(_display, "_NET_WM_ICON", False), 0, 1 << 24, False,
                         XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success &&
      data != nullptr && format == 32) {
    // Xlib hands 32-bit items as longs, which the writer may have filled sign-extended.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    // On a system with 64-bit longs, 0xFF000000 may arrive as 0xFFFFFFFFFF000000; the mask brings
    // it back.
    for (unsigned long i = 0; i < count; ++i) values.push_back(longs[i] & 0xffffffffUL);
  }
  if (data != nullptr) XFree(data);
  return values;
}

std::string X11Desk::window_name(Window window) {
  // Tk writes the UTF-8 title to _NET_WM_NAME; WM_NAME may hold it in a legacy encoding.
  const Atom net_wm_name = XInternAtom(_display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(_display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // 1024 units of four bytes, so a title is cut after 4096 bytes. A missing or empty one falls
  // through to WM_NAME.
  if (XGetWindowProperty(_display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    std::string name(reinterpret_cast<char*>(data), count);
    XFree(data);
    if (!name.empty()) return name;
  }
  XTextProperty property{};
  std::string name;
  if (XGetWMName(_display, window, &property) && property.value) {
    name.assign(reinterpret_cast<char*>(property.value), property.nitems);
    XFree(property.value);
  }
  return name;
}

// Searches depth first from the root, each window before its children, and returns the first whose
// name matches exactly. Windows that vanish on the way have no name and no children, so the search
// moves on.
std::optional<Window> X11Desk::find_window(const std::string& name) {
  std::function<std::optional<Window>(Window)> search = [&](Window window) -> std::optional<Window> {
    if (window_name(window) == name) return window;
    for (const Window child : children(window)) {
      if (auto found = search(child)) return found;
    }
    return std::nullopt;
  };
  return search(DefaultRootWindow(_display));
}

Geometry X11Desk::geometry(Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(_display, window, &attributes);
  Window child;
  Geometry g{0, 0, attributes.width, attributes.height};
  // The attributes give a position relative to the parent, which may be a window manager's frame.
  // Translating the window's own origin to the root gives the screen position: 4, 24 inside a
  // frame at 100, 50 becomes 104, 74.
  XTranslateCoordinates(_display, window, DefaultRootWindow(_display), 0, 0, &g.x, &g.y, &child);
  return g;
}

std::vector<int> X11Desk::keys_down() {
  char keys[32];
  XQueryKeymap(_display, keys);
  std::vector<int> down;
  for (int k = 0; k < 256; ++k) {
    // One bit per keycode: keycode 38 is bit 6 of byte 4, as 4 * 8 + 6 = 38.
    if (keys[k / 8] & (1 << (k % 8))) down.push_back(k);
  }
  return down;
}

unsigned int X11Desk::buttons_down() {
  Window root, child;
  int root_x, root_y, win_x, win_y;
  unsigned int mask = 0;
  XQueryPointer(_display, DefaultRootWindow(_display), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  // The mask also carries modifiers such as Shift, which are removed: Shift with button 1 is 257
  // and comes back as 256.
  return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

std::pair<int, int> X11Desk::pointer_position() {
  Window root, child;
  int root_x = 0, root_y = 0, win_x, win_y;
  unsigned int mask;
  XQueryPointer(_display, DefaultRootWindow(_display), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  return {root_x, root_y};
}

// Asks the program to close its window, as a window manager does, and leaves the decision to it.
// Only flushes, so the window may still exist on return.
void X11Desk::close_window(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(_display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(_display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(_display, window, False, NoEventMask, &event);
  XFlush(_display);
}

void X11Desk::focus(Window window) {
  // An unmapped window causes a BadMatch, which the error handler swallows, leaving the focus
  // where it was. If the focused window later disappears, the focus follows the pointer.
  XSetInputFocus(_display, window, RevertToPointerRoot, CurrentTime);
  XSync(_display, False);
}

std::vector<std::string> X11Desk::take_input_events() {
  std::vector<std::string> events;
  // Brings in all events the server has already generated, so input that took effect before this
  // call is not missed.
  XSync(_display, False);
  while (XPending(_display) > 0) {
    XEvent event;
    XNextEvent(_display, &event);
    // A client that types a letter the keymap lacks remaps a spare keycode for it first.
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    if (event.type == KeyPress) {
      // Index 1 is the shifted symbol of the key, so Shift with the a key is reported as "key A".
      // Other modifiers are not considered.
      const KeySym sym = XLookupKeysym(&event.xkey, (event.xkey.state & ShiftMask) ? 1 : 0);
      const char* name = XKeysymToString(sym);
      events.push_back(std::string("key ") + (name ? name : "?"));
    } else if (event.type == ButtonPress) {
      // Button number and position on the screen, for example "button 1 300 200".
      events.push_back("button " + std::to_string(event.xbutton.button) + " " + std::to_string(event.xbutton.x_root) +
                       " " + std::to_string(event.xbutton.y_root));
    }
  }
  return events;
}

// Returns the first event of a wanted type and discards the others it meets, so waiting for one
// type loses earlier events of another.
std::optional<XEvent> X11Desk::next_event(const std::vector<int>& types, std::chrono::milliseconds timeout) {
  const Deadline deadline(timeout);
  for (;;) {
    // Drained before polling, because events Xlib has already read no longer make the socket
    // readable. The deadline is checked afterwards, so an event already waiting is found even if
    // no time is left.
    while (XPending(_display) > 0) {
      XEvent event;
      XNextEvent(_display, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      if (std::find(types.begin(), types.end(), event.type) != types.end()) return event;
    }
    if (deadline.passed()) return std::nullopt;
    pollfd pfd{ConnectionNumber(_display), POLLIN, 0};
    // The result is not needed: after data, a timeout or an interruption, the loop looks at the
    // queue and the deadline again.
    poll(&pfd, 1, static_cast<int>(deadline.left().count()));
  }
}

}  // namespace zuva::test
