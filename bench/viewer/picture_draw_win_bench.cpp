// The Windows picture display's cost per frame, side by side in one run: the way it draws (a DIB
// section kept per window, only the asked-for area converted and copied with one BitBlt) next to
// Tk's own XPutImage, which makes a device bitmap of the whole image for every put. For a whole
// frame and for a typical update of a few rectangles; each path's result is read back from the
// window to show that it draws the picture. Run it under Wine with scripts/windows/wine-run:
//   wine-run --path DEPS/bin picture_draw_bench.exe [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <windows.h>

#include <tk.h>
#include <tkPlatDecls.h>

#include "client/gui/bgra_copy.hpp"
#include "client/gui/picture_display.hpp"
#include "client/gui/tk.hpp"
#include "client/gui/windowing.hpp"
#include "shown_picture.hpp"
#include "support/percentile.hpp"
#include "tk_pump.hpp"

namespace zuva {
namespace {

using Clock = std::chrono::steady_clock;

// Within the 1280x1024 screen of wine-run.
constexpr int WIDTH = 1280, HEIGHT = 960;
// A typical update: a line of typed text, the caret's neighbourhood and a dialog's changed box.
const std::vector<PixelArea> UPDATE = {{200, 300, 640, 24}, {900, 520, 48, 48}, {700, 600, 360, 180}};
const std::vector<PixelArea> WHOLE = {{0, 0, WIDTH, HEIGHT}};

RgbaImage noise() {
  RgbaImage image(WIDTH, HEIGHT);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    const std::uint32_t value = random();
    image.pixels[i] = value & 0xff, image.pixels[i + 1] = (value >> 8) & 0xff, image.pixels[i + 2] = value >> 16;
    image.pixels[i + 3] = 255;
  }
  return image;
}

// Tk's XPutImage of a picture kept, converted, in an XImage of its whole size.
class TkPut {
 public:
  explicit TkPut(Tk_Window window)
      : _display(Tk_Display(window)), _bgra(static_cast<std::size_t>(WIDTH) * HEIGHT * 4),
        _image(XCreateImage(_display, Tk_Visual(window), 32, ZPixmap, 0, reinterpret_cast<char*>(_bgra.data()),
                            WIDTH, HEIGHT, 32, 0)),
        _gc(XCreateGC(_display, Tk_WindowId(window), 0, nullptr)) {}
  ~TkPut() {
    _image->data = nullptr;  // ours, not Tk's to free
    XDestroyImage(_image);
    XFreeGC(_display, _gc);
  }
  void draw(const RgbaImage& pixels, const PixelArea& area, Drawable drawable) {
    copy_as_bgra(pixels, area, _bgra.data(), static_cast<std::size_t>(WIDTH) * 4);
    XPutImage(_display, drawable, _gc, _image, area.left, area.top, area.left, area.top, area.width, area.height);
  }

 private:
  Display* _display;
  std::vector<std::uint8_t> _bgra;
  XImage* _image;
  GC _gc;
};

using Draw = std::function<void(const PixelArea&)>;

// Median milliseconds per frame of `areas`, each frame ended with GdiFlush so that batched GDI
// work is counted.
double per_frame(const Draw& draw, const std::vector<PixelArea>& areas, int frames) {
  std::vector<double> samples;
  for (int frame = 0; frame < frames; ++frame) {
    const auto start = Clock::now();
    for (const PixelArea& area : areas) draw(area);
    GdiFlush();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return test::percentile(samples, 0.5);
}

int run(int frames) {
  prepare_windowing();
  Tk tk;
  tk.call({"wm", "withdraw", "."});
  tk.call({"toplevel", ".bench", "-background", "black"});
  tk.call({"wm", "overrideredirect", ".bench", 1});
  tk.call({"wm", "geometry", ".bench", std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) + "+0+0"});
  if (!test::pump_until([&] { return tk.call({"winfo", "width", ".bench"}) == std::to_string(WIDTH); })) {
    std::fprintf(stderr, "the window never got its size\n");
    return 1;
  }
  Tk_Window window = Tk_NameToWindow(tk.interp(), ".bench", Tk_MainWindow(tk.interp()));
  const Drawable drawable = Tk_WindowId(window);
  const RgbaImage pixels = noise();
  PictureDisplay display(window);
  TkPut tk_put(window);
  const Draw dib = [&](const PixelArea& area) { display.draw(pixels, area, drawable, area.left, area.top); };
  const Draw put = [&](const PixelArea& area) { tk_put.draw(pixels, area, drawable); };
  // Each path draws the picture on a window made black first.
  const auto shows_the_picture = [&](const Draw& draw) {
    HWND handle = Tk_GetHWND(drawable);
    HDC dc = GetDC(handle);
    const RECT all{0, 0, WIDTH, HEIGHT};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(handle, dc);
    draw(WHOLE[0]);
    GdiFlush();
    return test::shown_picture(tk, ".bench", WHOLE[0]).pixels == pixels.pixels;
  };

  std::printf("%dx%d picture, median of %d frames, ms per frame\n", WIDTH, HEIGHT, frames);
  std::printf("%-28s %14s %14s %8s\n", "case", "DIB section", "Tk XPutImage", "ratio");
  const struct {
    const char* name;
    const std::vector<PixelArea>& areas;
  } cases[] = {{"whole frame", WHOLE}, {"update of 3 rectangles", UPDATE}};
  for (const auto& c : cases) {
    const double ours = per_frame(dib, c.areas, frames);
    const double theirs = per_frame(put, c.areas, frames);
    std::printf("%-28s %14.3f %14.3f %7.1fx\n", c.name, ours, theirs, theirs / ours);
  }
  std::printf("shows the picture exactly: DIB section %s, Tk XPutImage %s\n", shows_the_picture(dib) ? "yes" : "NO",
              shows_the_picture(put) ? "yes" : "NO");
  return 0;
}

}  // namespace
}  // namespace zuva

int main(int argc, char** argv) { return zuva::run(argc > 1 ? std::atoi(argv[1]) : 100); }
