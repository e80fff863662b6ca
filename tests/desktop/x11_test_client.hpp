// A small X client of the tests' own: paints known pixels onto the root window, and reads pointer and
// events back. One thread; lives as long as the test that made it.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zuva::test {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// Rows of RGB pixels, top to bottom.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // 3 bytes per pixel
  Rgb at(int x, int y) const {
    const auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

RgbImage make_image(int width, int height, const std::function<Rgb(int x, int y)>& colour);
RgbImage decode_jpeg(const std::vector<std::uint8_t>& jpeg);
// Mean absolute difference per channel of two images of the same size.
double mean_difference(const RgbImage& a, const RgbImage& b);

class X11TestClient {
 public:
  explicit X11TestClient(const std::string& display_name);
  ~X11TestClient();
  X11TestClient(const X11TestClient&) = delete;
  X11TestClient& operator=(const X11TestClient&) = delete;

  Display* display() const { return _display; }
  Window root() const { return DefaultRootWindow(_display); }

  // Draws the image onto the drawable at (left, top) and waits until the server has done it.
  void paint(Drawable target, int left, int top, const RgbImage& image);
  std::pair<int, int> pointer() const;
  // A mapped override-redirect window that selects the given events; keyboard focus goes to it.
  Window make_window(int left, int top, int width, int height, long event_mask);
  // The next event of one of the types, or nothing when none arrives before the deadline.
  // MappingNotify events are applied on the way.
  std::optional<XEvent> next_event(const std::vector<int>& types,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

 private:
  Display* _display = nullptr;
};

}  // namespace zuva::test
