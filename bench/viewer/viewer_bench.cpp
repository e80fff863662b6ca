// The viewer's cost per picture, the way it drew before (a Tk photo image, refilled with
// Tk_PhotoPutBlock, of a nearest-neighbour resize) next to the way it draws now (its own
// "zuvapicture" image put with XShm, of an area-averaging scale), side by side in one run on a
// private Xvfb: for whole frames and for a typical update of a few rectangles, with each path's
// steps, and TurboJPEG's scaled decode where the picture is shown at half size or less.
//   viewer_bench [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/gui/jpeg_decoder.hpp"
#include "client/gui/picture_image.hpp"
#include "client/gui/picture_scaler.hpp"
#include "client/gui/tk.hpp"
#include "client/gui/viewer_window.hpp"
#include "support/percentile.hpp"
#include "support/xvfb.hpp"
#include "png_file.hpp"
#include "viewer_test_jpeg.hpp"

// After the project's headers: X11's macros (Bool, None, Status) would break Boost.JSON's.
#include <X11/Xlib.h>
#include <tk.h>
#include <turbojpeg.h>

namespace zuva {
namespace {

using Clock = std::chrono::steady_clock;

struct Rect {
  int x, y, w, h;
};
// A typical update: a line of typed text, the caret's neighbourhood and a dialog's changed box.
constexpr Rect UPDATE_RECTS[] = {{200, 300, 640, 24}, {900, 520, 48, 48}, {1300, 700, 360, 180}};

// The target pixels a nearest-neighbour resize takes from the source span [from, to).
std::pair<int, int> nearest_span(int from, int to, int source, int target) {
  const auto first = [&](long long at) {
    return static_cast<int>(std::clamp<long long>((2 * at * target - source + 2LL * source - 1) / (2LL * source), 0, target));
  };
  return {first(from), first(to)};
}

class Bench {
 public:
  explicit Bench(int frames) : _frames(frames) { _tk.call({"wm", "withdraw", "."}); }

  void run_case(const char* fixture, int canvas_w, int canvas_h) {
    const RgbaImage png = test::load_png(_tk, std::string(ZUVA_FIXTURES_DIR) + "/" + fixture);
    FrameMessage frame;
    frame.width = static_cast<std::uint32_t>(png.width);
    frame.height = static_cast<std::uint32_t>(png.height);
    frame.jpeg_data = test::encode_jpeg(png, 50);
    RegionUpdate update{1, frame.width, frame.height, {}};
    long long update_pixels = 0;
    for (const Rect& r : UPDATE_RECTS) {
      RgbaImage part(r.w, r.h);
      for (int y = 0; y < r.h; ++y) std::copy_n(png.row(r.y + y) + 4 * r.x, 4 * r.w, part.row(y));
      update.rects.push_back({std::uint32_t(r.x), std::uint32_t(r.y), std::uint32_t(r.w), std::uint32_t(r.h),
                              test::encode_jpeg(part, 50)});
      update_pixels += static_cast<long long>(r.w) * r.h;
    }

    // The viewer, its canvas laid out at the size asked for, at the screen's top-left corner.
    ViewerWindow viewer(_tk, [](boost::json::object) {}, [] {});
    const std::string window = newest_viewer();
    viewer.set_host_monitor_size(canvas_w, canvas_h);
    _tk.call({"wm", "geometry", window, "+0+0"});
    settle();
    viewer.update_frame(frame);
    settle();
    const std::string shown_image = _tk.call({window + ".canvas", "itemcget", "all", "-image"});
    const int drawn_w = std::stoi(_tk.call({"image", "width", shown_image}));
    const int drawn_h = std::stoi(_tk.call({"image", "height", shown_image}));
    const bool same_size = drawn_w == png.width && drawn_h == png.height;

    // Bare canvases of the same size to its right (a photo image, the old way) and below it (a
    // picture image, the new way), so that each is drawn in full.
    const std::string photo_canvas = bare_canvas(".photo", canvas_w, canvas_h, 1920, 0);
    const std::string bare_photo = _tk.call({"image", "create", "photo"});
    _tk.call({photo_canvas, "create", "image", 0, 0, "-anchor", "nw", "-image", bare_photo});
    const std::string picture_canvas = bare_canvas(".picture", canvas_w, canvas_h, 0, 1080);
    PictureImage picture(_tk);
    _tk.call({picture_canvas, "create", "image", 0, 0, "-anchor", "nw", "-image", picture.name()});
    settle();
    Tk_PhotoHandle photo = Tk_FindPhoto(_tk.interp(), bare_photo.c_str());

    JpegDecoder decoder;
    tjhandle tj = tjInitDecompress();
    RgbaImage decoded, resized(drawn_w, drawn_h), scaled;
    std::vector<RgbaImage> parts(update.rects.size());
    PictureScaler scaler;

    // The old way, step by step as the viewer did it.
    const auto old_decode = [&] { decoder.decode(frame.jpeg_data, decoded); };
    const auto old_resize = [&] {
      if (same_size) return;
      for (int y = 0; y < drawn_h; ++y) {
        const std::uint8_t* row = decoded.row(static_cast<int>((2LL * y + 1) * png.height / (2LL * drawn_h)));
        std::uint8_t* out = resized.row(y);
        for (int x = 0; x < drawn_w; ++x) std::memcpy(out + 4 * x, row + 4 * ((2LL * x + 1) * png.width / (2LL * drawn_w)), 4);
      }
    };
    const auto photo_put = [&](const RgbaImage& image, const PixelArea& area) {
      Tk_PhotoImageBlock block{};
      block.pixelPtr = const_cast<std::uint8_t*>(image.row(area.top) + 4 * area.left);
      block.width = area.width;
      block.height = area.height;
      block.pitch = image.width * 4;
      block.pixelSize = 4;
      block.offset[0] = 0, block.offset[1] = 1, block.offset[2] = 2, block.offset[3] = 4;  // opaque
      Tk_PhotoPutBlock(_tk.interp(), photo, &block, area.left, area.top, area.width, area.height,
                       TK_PHOTO_COMPOSITE_SET);
    };
    const RgbaImage& old_shown = same_size ? decoded : resized;
    const auto old_put = [&] {
      photo_put(old_shown, {0, 0, drawn_w, drawn_h});
      redraw();
    };
    const auto old_frame = [&] { old_decode(), old_resize(), old_put(); };
    const auto old_update = [&] {
      for (std::size_t i = 0; i < update.rects.size(); ++i) decoder.decode(update.rects[i].jpeg_data, parts[i]);
      for (std::size_t i = 0; i < update.rects.size(); ++i) {
        const RegionRect& r = update.rects[i];
        for (int y = 0; y < parts[i].height; ++y) {
          std::copy_n(parts[i].row(y), 4 * parts[i].width, decoded.row(static_cast<int>(r.y) + y) + 4 * r.x);
        }
        const auto [left, right] = nearest_span(int(r.x), int(r.x + r.width), png.width, drawn_w);
        const auto [top, bottom] = nearest_span(int(r.y), int(r.y + r.height), png.height, drawn_h);
        for (int y = top; y < bottom && !same_size; ++y) {
          const std::uint8_t* row = decoded.row(static_cast<int>((2LL * y + 1) * png.height / (2LL * drawn_h)));
          for (int x = left; x < right; ++x) {
            std::memcpy(resized.row(y) + 4 * x, row + 4 * ((2LL * x + 1) * png.width / (2LL * drawn_w)), 4);
          }
        }
        photo_put(old_shown, same_size ? PixelArea{int(r.x), int(r.y), int(r.width), int(r.height)}
                                       : PixelArea{left, top, right - left, bottom - top});
      }
      redraw();
    };

    // The new way: the viewer itself, and its steps apart.
    const auto new_frame = [&] {
      viewer.update_frame(frame);
      redraw();
    };
    const auto new_update = [&] {
      viewer.apply_update(update);
      redraw();
    };
    const auto new_scale = [&] {
      if (!same_size) scaler.scale(decoded, drawn_w, drawn_h, scaled);
    };
    const auto new_put = [&] {
      picture.show(same_size ? decoded : scaled);
      redraw();
    };
    // TurboJPEG decoding at the largest of its scales that is not below the drawn size, then the
    // box filter for the rest.
    tjscalingfactor factor{1, 1};
    int factors = 0;
    const tjscalingfactor* all = tjGetScalingFactors(&factors);
    for (int i = 0; i < factors; ++i) {
      const tjscalingfactor f = all[i];
      if (f.num <= f.denom && TJSCALED(png.width, f) >= drawn_w && TJSCALED(png.height, f) >= drawn_h &&
          f.num * factor.denom < factor.num * f.denom) {
        factor = f;
      }
    }
    RgbaImage reduced(TJSCALED(png.width, factor), TJSCALED(png.height, factor)), reduced_scaled;
    const auto scaled_decode = [&] {
      tjDecompress2(tj, frame.jpeg_data.data(), frame.jpeg_data.size(), reduced.pixels.data(), reduced.width,
                    reduced.width * 4, reduced.height, TJPF_RGBA, 0);
      if (reduced.width != drawn_w || reduced.height != drawn_h) scaler.scale(reduced, drawn_w, drawn_h, reduced_scaled);
    };

    struct Step {
      const char* name;
      std::function<void()> run;
      std::vector<double> samples;
    };
    std::vector<Step> steps{{"old whole frame", old_frame, {}},
                            {"new whole frame (viewer update_frame)", new_frame, {}},
                            {"old update", old_update, {}},
                            {"new update (viewer apply_update)", new_update, {}},
                            {"decode", old_decode, {}},
                            {"old nearest resize", old_resize, {}},
                            {"old photo put + redraw", old_put, {}},
                            {"new box scale", new_scale, {}},
                            {"new picture put + redraw", new_put, {}},
                            {"scaled decode + box", scaled_decode, {}}};
    old_decode();
    for (int round = -2; round < _frames; ++round) {  // two rounds of warm-up
      for (auto& step : steps) {
        const auto start = Clock::now();
        step.run();
        const std::chrono::duration<double, std::milli> took = Clock::now() - start;
        if (round >= 0) step.samples.push_back(took.count());
      }
    }
    std::vector<double> m;
    for (const auto& step : steps) m.push_back(test::percentile(step.samples, 0.5));

    std::printf("\n%dx%d frame (JPEG q50 4:2:0, %zu bytes) drawn at %dx%d, median of %d:\n", png.width, png.height,
                frame.jpeg_data.size(), drawn_w, drawn_h, _frames);
    std::printf("  %-46s %10s %10s %9s\n", "", "old", "new", "new/old");
    std::printf("  %-46s %7.2f ms %7.2f ms %9.3f\n", "whole frame: decode, scale, put, redraw", m[0], m[1], m[1] / m[0]);
    char label[96];
    std::snprintf(label, sizeof label, "update of %zu rectangles (%.1f%% of the frame)", update.rects.size(),
                  100.0 * update_pixels / (static_cast<double>(png.width) * png.height));
    std::printf("  %-46s %7.2f ms %7.2f ms %9.3f\n", label, m[2], m[3], m[3] / m[2]);
    std::printf("  %-46s %7.2f ms %7.2f ms\n", "  decode of the frame", m[4], m[4]);
    std::printf("  %-46s %7.2f ms %7.2f ms   (nearest / box)\n", "  scale", same_size ? 0.0 : m[5], same_size ? 0.0 : m[7]);
    std::printf("  %-46s %7.2f ms %7.2f ms   (photo / zuvapicture)\n", "  put + redraw", m[6], m[8]);
    if (factor.num != factor.denom) {
      std::printf("  %-46s %10s %7.2f ms   against %.2f ms for decode + box\n",
                  (std::string("  TurboJPEG decode at ") + std::to_string(factor.num) + "/" + std::to_string(factor.denom) +
                   " + box")
                      .c_str(),
                  "", m[9], m[4] + m[7]);
    }

    tjDestroy(tj);
    _tk.call({"destroy", ".photo", ".picture"});
    _tk.call({"image", "delete", bare_photo});
    viewer.destroy();
    settle();
  }

 private:
  std::string newest_viewer() {
    const std::string children = _tk.call({"winfo", "children", "."});
    const auto at = children.rfind(".viewer");
    return children.substr(at, children.find(' ', at) - at);
  }

  std::string bare_canvas(const std::string& window, int w, int h, int x, int y) {
    _tk.call({"toplevel", window});
    _tk.call({"wm", "geometry", window, std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                                            std::to_string(y)});
    _tk.call({"canvas", window + ".c", "-background", "black", "-highlightthickness", 0});
    _tk.call({"pack", window + ".c", "-fill", "both", "-expand", 1});
    return window + ".c";
  }

  // What the X server really does for a picture: Tk's idle redraw, then a round trip.
  void redraw() {
    _tk.call({"update", "idletasks"});
    XSync(Tk_Display(Tk_MainWindow(_tk.interp())), False);
  }

  void settle() {
    for (int i = 0; i < 5; ++i) {
      _tk.call({"update"});
      XSync(Tk_Display(Tk_MainWindow(_tk.interp())), False);
    }
  }

  int _frames;
  Tk _tk;
};

}  // namespace
}  // namespace zuva

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 40;
  // Room for the viewer and the two bare canvases without overlapping, so that each is drawn in full.
  zuva::test::XvfbDisplay xvfb("3840x2160x24");
  xvfb.make_default();
  zuva::Bench bench(frames);
  bench.run_case("desktop-1920x1080.png", 1280, 720);
  bench.run_case("desktop-1920x1080.png", 1920, 1080);
  bench.run_case("desktop-3840x2160.png", 1920, 1080);
  return 0;
}
