#include "support/x11_desk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <X11/Xutil.h>

#include "support/process.hpp"

namespace zuva::test {

RgbPicture load_picture(const std::string& path, int width, int height) {
  std::vector<std::string> argv{"convert", path};
  if (width > 0) argv.insert(argv.end(), {"-filter", "Box", "-resize", std::to_string(width) + "x" + std::to_string(height) + "!"});
  argv.insert(argv.end(), {"-depth", "8", "rgb:-"});
  const auto rgb = run_command(argv);
  const auto size = run_command({"identify", "-format", "%w %h", path});
  if (rgb.exit_code != 0 || size.exit_code != 0) throw std::runtime_error("cannot load " + path);
  RgbPicture picture;
  if (width > 0) {
    picture.width = width;
    picture.height = height;
  } else {
    std::sscanf(size.output.c_str(), "%d %d", &picture.width, &picture.height);
  }
  picture.pixels.assign(rgb.output.begin(), rgb.output.end());
  if (picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) {
    throw std::runtime_error("unexpected pixel count from " + path);
  }
  return picture;
}

double mean_difference(const RgbPicture& a, const RgbPicture& b) {
  if (a.width != b.width || a.height != b.height) throw std::runtime_error("pictures differ in size");
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  return a.pixels.empty() ? 0 : sum / static_cast<double>(a.pixels.size());
}

double psnr(const RgbPicture& a, const RgbPicture& b) {
  if (a.width != b.width || a.height != b.height) throw std::runtime_error("pictures differ in size");
  double squares = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const double d = int(a.pixels[i]) - int(b.pixels[i]);
    squares += d * d;
  }
  if (squares == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.pixels.size()) / squares);
}

RgbPicture rgb_picture(const std::uint8_t* rgba, int width, int height) {
  RgbPicture out{width, height, {}};
  out.pixels.reserve(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    out.pixels.insert(out.pixels.end(), {rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]});
  }
  return out;
}

RgbPicture average_picture(const RgbPicture& picture, int width, int height) {
  RgbPicture out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    const int y0 = static_cast<int>(static_cast<long long>(y) * picture.height / height);
    const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(y + 1) * picture.height / height));
    for (int x = 0; x < width; ++x) {
      const int x0 = static_cast<int>(static_cast<long long>(x) * picture.width / width);
      const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(x + 1) * picture.width / width));
      long sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          for (int c = 0; c < 3; ++c) sum[c] += picture.pixels[(static_cast<std::size_t>(sy) * picture.width + sx) * 3 + c];
        }
      }
      const long count = static_cast<long>(y1 - y0) * (x1 - x0);
      for (int c = 0; c < 3; ++c) {
        out.pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c] = static_cast<std::uint8_t>(sum[c] / count);
      }
    }
  }
  return out;
}

namespace {

// Windows of the programs under test come and go while a test walks the window tree; a request on
// one that just went is answered with an error that only means "gone". Other errors are reported.
int tolerate_vanished_windows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code == BadMatch) return 0;
  char text[256];
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "X error in a test client: %s (request %d)\n", text, error->request_code);
  return 0;
}

}  // namespace

X11Desk::X11Desk(const std::string& display_name) {
  XSetErrorHandler(tolerate_vanished_windows);
  _display = XOpenDisplay(display_name.c_str());
  if (_display == nullptr) throw std::runtime_error("cannot open display " + display_name);
}

X11Desk::~X11Desk() { XCloseDisplay(_display); }

Window X11Desk::show_picture(const RgbPicture& picture, int x, int y) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = KeyPressMask | ButtonPressMask;
  const Window window = XCreateWindow(_display, DefaultRootWindow(_display), x, y, picture.width, picture.height,
                                      0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask,
                                      &attributes);
  draw_picture(window, picture);
  XMapRaised(_display, window);
  XSync(_display, False);
  return window;
}

void X11Desk::draw_picture(Window window, const RgbPicture& picture, int x, int y) {
  // The picture becomes the window's background, so the X server repaints it after every
  // exposure without this client taking part.
  std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(picture.width) * picture.height * 4);
  for (std::size_t i = 0, n = static_cast<std::size_t>(picture.width) * picture.height; i < n; ++i) {
    bgrx[i * 4 + 0] = picture.pixels[i * 3 + 2];
    bgrx[i * 4 + 1] = picture.pixels[i * 3 + 1];
    bgrx[i * 4 + 2] = picture.pixels[i * 3 + 0];
  }
  const int screen = DefaultScreen(_display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(_display, window, &attributes);
  const Pixmap pixmap =
      XCreatePixmap(_display, window, attributes.width, attributes.height, DefaultDepth(_display, screen));
  const GC gc = XCreateGC(_display, pixmap, 0, nullptr);
  if (auto old = _backgrounds.find(window); old != _backgrounds.end()) {
    XCopyArea(_display, old->second, pixmap, gc, 0, 0, attributes.width, attributes.height, 0, 0);
    XFreePixmap(_display, old->second);
  }
  XImage* image = XCreateImage(_display, DefaultVisual(_display, screen), DefaultDepth(_display, screen), ZPixmap,
                               0, reinterpret_cast<char*>(bgrx.data()), picture.width, picture.height, 32, 0);
  XPutImage(_display, pixmap, gc, image, 0, 0, x, y, picture.width, picture.height);
  image->data = nullptr;  // owned by the vector
  XDestroyImage(image);
  XFreeGC(_display, gc);
  _backgrounds[window] = pixmap;
  XSetWindowBackgroundPixmap(_display, window, pixmap);
  XClearWindow(_display, window);
  XSync(_display, False);
}

void X11Desk::move_window(Window window, int x, int y) {
  XMoveWindow(_display, window, x, y);
  XSync(_display, False);
}

void X11Desk::destroy_window(Window window) {
  XDestroyWindow(_display, window);
  if (auto background = _backgrounds.find(window); background != _backgrounds.end()) {
    XFreePixmap(_display, background->second);
    _backgrounds.erase(background);
  }
  XSync(_display, False);
}

RgbPicture X11Desk::grab(int x, int y, int width, int height) {
  XImage* image = XGetImage(_display, DefaultRootWindow(_display), x, y, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) throw std::runtime_error("XGetImage failed");
  RgbPicture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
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

std::string X11Desk::window_name(Window window) {
  // Tk writes the UTF-8 title to _NET_WM_NAME; WM_NAME may hold it in a legacy encoding.
  const Atom net_wm_name = XInternAtom(_display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(_display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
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
  XTranslateCoordinates(_display, window, DefaultRootWindow(_display), 0, 0, &g.x, &g.y, &child);
  return g;
}

std::pair<int, int> X11Desk::pointer_position() {
  Window root, child;
  int root_x = 0, root_y = 0, win_x, win_y;
  unsigned int mask;
  XQueryPointer(_display, DefaultRootWindow(_display), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  return {root_x, root_y};
}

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
  XSetInputFocus(_display, window, RevertToPointerRoot, CurrentTime);
  XSync(_display, False);
}

std::vector<std::string> X11Desk::take_input_events() {
  std::vector<std::string> events;
  XSync(_display, False);
  while (XPending(_display) > 0) {
    XEvent event;
    XNextEvent(_display, &event);
    if (event.type == KeyPress) {
      const KeySym sym = XLookupKeysym(&event.xkey, (event.xkey.state & ShiftMask) ? 1 : 0);
      const char* name = XKeysymToString(sym);
      events.push_back(std::string("key ") + (name ? name : "?"));
    } else if (event.type == ButtonPress) {
      events.push_back("button " + std::to_string(event.xbutton.button) + " " + std::to_string(event.xbutton.x_root) +
                       " " + std::to_string(event.xbutton.y_root));
    }
  }
  return events;
}

}  // namespace zuva::test
