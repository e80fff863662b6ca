/*
 * Gives tests known pixels and a way to look at an X server's reactions. Images are plain RGB
 * rows, made from a colour function or decoded from JPEG with libjpeg-turbo, and compared by mean
 * difference. The client holds one display connection from constructor to destructor, and its
 * methods work on the default screen. make_window() depends on next_event() to learn that the
 * window is visible before it takes the focus; it and paint() finish with XSync, so the server has
 * handled their requests on return.
 */
#include "desktop/x11_test_client.hpp"

#include <bit>

#include <X11/Xutil.h>
#include <poll.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace zuva::test {

RgbImage make_image(int width, int height, const std::function<Rgb(int, int)>& colour) {
  RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      auto* p = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
  }
  return image;
}

RgbImage decode_jpeg(const std::vector<std::uint8_t>& jpeg) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  RgbImage image;
  // The header is read first because the pixel buffer's size depends on it. A failure in either
  // step leaves the image empty, and the exception is thrown only after the handle is released.
  if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace) == 0) {
    image = {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    // A pitch of 0 means rows packed without padding, width * 3 bytes each, which is the layout
    // RgbImage::at() expects.
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), image.pixels.data(), width, 0, height, TJPF_RGB, 0) != 0) {
      image = {};
    }
  }
  tjDestroy(handle);
  if (image.pixels.empty()) throw std::runtime_error("JPEG does not decode");
  return image;
}

double mean_difference(const RgbImage& a, const RgbImage& b) {
  if (a.width != b.width || a.height != b.height) throw std::runtime_error("image sizes differ");
  double sum = 0;
  // Averages over channel values, not pixels: two pixels that differ by 30 in a single channel
  // give 30 / 6 = 5.
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  return sum / static_cast<double>(a.pixels.size());
}

X11TestClient::X11TestClient(const std::string& display_name) : _display(XOpenDisplay(display_name.c_str())) {
  if (!_display) throw std::runtime_error("cannot open " + display_name);
}

X11TestClient::~X11TestClient() { XCloseDisplay(_display); }

namespace {

// An 8-bit channel scaled into the bits of its mask: the same pixels at depth 16, 24 and 30.
unsigned long channel_bits(std::uint8_t value, unsigned long mask) {
  // The mask must have a bit set. For the mask 0xF800 the shift is 11 and the maximum 31, so 200
  // becomes (200 * 31 + 127) / 255 = 24, placed at 0xC000; adding 127 rounds to the nearest step.
  const int shift = std::countr_zero(mask);
  const unsigned long max = mask >> shift;
  return ((value * max + 127) / 255) << shift;
}

}  // namespace

void X11TestClient::paint(Drawable target, int left, int top, const RgbImage& image) {
  const int screen = DefaultScreen(_display);
  const Visual* visual = DefaultVisual(_display, screen);
  // The image starts without data and with 0 bytes per line, which makes Xlib work out the line
  // length from the width and the 32-bit padding. The buffer can only be sized after that.
  XImage* ximage = XCreateImage(_display, DefaultVisual(_display, screen), DefaultDepth(_display, screen), ZPixmap,
                                0, nullptr, image.width, image.height, 32, 0);
  // Has to come from malloc, because XDestroyImage frees the data together with the image.
  ximage->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(ximage->bytes_per_line) * image.height));
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Rgb c = image.at(x, y);
      // XPutPixel takes care of the image's pixel size and byte order, so this loop holds for any
      // depth the masks describe.
      XPutPixel(ximage, x, y, channel_bits(c.r, visual->red_mask) | channel_bits(c.g, visual->green_mask) |
                                  channel_bits(c.b, visual->blue_mask));
    }
  }
  GC gc = XCreateGC(_display, target, 0, nullptr);
  XPutImage(_display, target, gc, ximage, 0, 0, left, top, image.width, image.height);
  XFreeGC(_display, gc);
  XDestroyImage(ximage);
  XSync(_display, False);
}

std::pair<int, int> X11TestClient::pointer() const {
  Window root_return, child;
  int root_x = 0, root_y = 0, win_x, win_y;
  unsigned int mask;
  XQueryPointer(_display, root(), &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  return {root_x, root_y};
}

Window X11TestClient::make_window(int left, int top, int width, int height, long event_mask) {
  XSetWindowAttributes attributes{};
  // Keeps a window manager from moving or framing the window, so it appears at the coordinates
  // asked for.
  attributes.override_redirect = True;
  // Exposure is added to the caller's events because the wait below would otherwise never see an
  // Expose.
  attributes.event_mask = event_mask | ExposureMask;
  attributes.background_pixel = BlackPixel(_display, DefaultScreen(_display));
  const int screen = DefaultScreen(_display);
  Window window = XCreateWindow(_display, root(), left, top, width, height, 0, DefaultDepth(_display, screen),
                                InputOutput, DefaultVisual(_display, screen), CWOverrideRedirect | CWEventMask | CWBackPixel,
                                &attributes);
  XMapRaised(_display, window);
  // The X server refuses to focus a window that is not viewable, so the focus waits for the first
  // Expose. Other events that arrive before it are dropped by next_event().
  if (!next_event({Expose})) throw std::runtime_error("test window not exposed");
  XSetInputFocus(_display, window, RevertToParent, CurrentTime);
  XSync(_display, False);
  return window;
}

std::optional<XEvent> X11TestClient::next_event(const std::vector<int>& types, std::chrono::milliseconds timeout) {
  // Fixed once, so that a stream of unwanted events cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The queue is emptied before polling, since Xlib may already have read events from the socket
    // and poll() would not report those. Events of other types are discarded, so a caller
    // interested in several types must name them together.
    while (XPending(_display) > 0) {
      XEvent event;
      XNextEvent(_display, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      if (std::find(types.begin(), types.end(), event.type) != types.end()) return event;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{ConnectionNumber(_display), POLLIN, 0};
    // The result is not needed: after data, a timeout or an interruption the loop checks the queue
    // and the deadline again.
    poll(&pfd, 1, static_cast<int>(left.count()));
  }
}

}  // namespace zuva::test
