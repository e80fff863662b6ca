// The viewer's cost per frame (decode, resize, photo put and the X server's redraw) next to the
// bare steps of the same frame, measured side by side in one run on a private Xvfb.
//   viewer_bench [frames]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/gui/nearest_resize.hpp"
#include "client/gui/photo.hpp"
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

class Bench {
 public:
  explicit Bench(int frames) : _frames(frames) {}

  void run_case(const char* fixture, int canvas_w, int canvas_h) {
    const RgbaImage png = test::load_png(_tk, std::string(ZUVA_FIXTURES_DIR) + "/" + fixture);
    FrameMessage frame;
    frame.width = static_cast<std::uint32_t>(png.width);
    frame.height = static_cast<std::uint32_t>(png.height);
    frame.jpeg_data = test::encode_jpeg(png, 50);

    // The viewer, its canvas laid out at the size asked for, on the left half of the screen.
    ViewerWindow viewer(_tk, [](boost::json::object) {}, [] {});
    const std::string window = newest_viewer();
    viewer.set_host_monitor_size(canvas_w, canvas_h);
    _tk.call({"wm", "geometry", window, "+0+0"});
    settle();
    viewer.update_frame(frame);
    settle();

    // A bare canvas of the same size on the right half, showing one photo image.
    const std::string bare = ".bare";
    _tk.call({"toplevel", bare});
    _tk.call({"wm", "geometry", bare, std::to_string(canvas_w) + "x" + std::to_string(canvas_h) + "+1920+0"});
    _tk.call({"canvas", bare + ".c", "-background", "black", "-highlightthickness", 0});
    _tk.call({"pack", bare + ".c", "-fill", "both", "-expand", 1});
    const std::string bare_photo = _tk.call({"image", "create", "photo"});
    _tk.call({bare + ".c", "create", "image", 0, 0, "-anchor", "nw", "-image", bare_photo});
    settle();
    const int drawn_w = std::stoi(_tk.call({"image", "width", _tk.call({window + ".canvas", "itemcget", "all", "-image"})}));
    const int drawn_h = std::stoi(_tk.call({"image", "height", _tk.call({window + ".canvas", "itemcget", "all", "-image"})}));

    tjhandle tj = tjInitDecompress();
    std::vector<std::uint8_t> decoded(static_cast<std::size_t>(png.width) * png.height * 4);
    std::vector<std::uint8_t> decoded_rgb(static_cast<std::size_t>(png.width) * png.height * 3);
    std::vector<std::uint32_t> resized(static_cast<std::size_t>(drawn_w) * drawn_h);
    std::vector<std::uint8_t> resized_rgb(static_cast<std::size_t>(drawn_w) * drawn_h * 3);
    Tk_PhotoHandle photo = Tk_FindPhoto(_tk.interp(), bare_photo.c_str());

    const auto decode_rgba = [&] {
      tjDecompress2(tj, frame.jpeg_data.data(), frame.jpeg_data.size(), decoded.data(), png.width, png.width * 4,
                    png.height, TJPF_RGBA, 0);
    };
    const auto decode_rgb = [&] {
      tjDecompress2(tj, frame.jpeg_data.data(), frame.jpeg_data.size(), decoded_rgb.data(), png.width, png.width * 3,
                    png.height, TJPF_RGB, 0);
    };
    // The plain loop: the source index worked out for every pixel.
    const auto plain_resize = [&] {
      const auto* src = reinterpret_cast<const std::uint32_t*>(decoded.data());
      for (int y = 0; y < drawn_h; ++y) {
        const std::uint32_t* row = src + static_cast<std::size_t>((2LL * y + 1) * png.height / (2LL * drawn_h)) * png.width;
        std::uint32_t* out = resized.data() + static_cast<std::size_t>(y) * drawn_w;
        for (int x = 0; x < drawn_w; ++x) out[x] = row[(2LL * x + 1) * png.width / (2LL * drawn_w)];
      }
    };
    const auto plain_resize_rgb = [&] {
      for (int y = 0; y < drawn_h; ++y) {
        const std::uint8_t* row =
            decoded_rgb.data() + static_cast<std::size_t>((2LL * y + 1) * png.height / (2LL * drawn_h)) * png.width * 3;
        std::uint8_t* out = resized_rgb.data() + static_cast<std::size_t>(y) * drawn_w * 3;
        for (int x = 0; x < drawn_w; ++x) std::memcpy(out + 3 * x, row + 3 * ((2LL * x + 1) * png.width / (2LL * drawn_w)), 3);
      }
    };
    const auto put = [&](std::uint8_t* pixels, int pixel_size, int alpha_offset) {
      Tk_PhotoImageBlock block{};
      block.pixelPtr = pixels;
      block.width = drawn_w;
      block.height = drawn_h;
      block.pitch = drawn_w * pixel_size;
      block.pixelSize = pixel_size;
      block.offset[0] = 0, block.offset[1] = 1, block.offset[2] = 2, block.offset[3] = alpha_offset;
      Tk_PhotoPutBlock(_tk.interp(), photo, &block, 0, 0, drawn_w, drawn_h, TK_PHOTO_COMPOSITE_SET);
      redraw();
    };
    const auto put_rgba = [&] { put(reinterpret_cast<std::uint8_t*>(resized.data()), 4, 3); };
    const auto put_rgbx = [&] { put(reinterpret_cast<std::uint8_t*>(resized.data()), 4, -1); };
    const auto put_rgb = [&] { put(resized_rgb.data(), 3, -1); };
    const auto viewer_frame = [&] {
      viewer.update_frame(frame);
      redraw();
    };
    // The literal form: a fresh photo image per frame, the item repointed, the old photo deleted;
    // in a third window of the same size, below the other two.
    const std::string literal = ".literal";
    _tk.call({"toplevel", literal});
    _tk.call({"wm", "geometry", literal, std::to_string(canvas_w) + "x" + std::to_string(canvas_h) + "+0+1080"});
    _tk.call({"canvas", literal + ".c", "-background", "black", "-highlightthickness", 0});
    _tk.call({"pack", literal + ".c", "-fill", "both", "-expand", 1});
    std::string literal_photo = _tk.call({"image", "create", "photo"});
    _tk.call({literal + ".c", "create", "image", 0, 0, "-anchor", "nw", "-image", literal_photo});
    settle();
    RgbaImage literal_decoded, literal_resized(drawn_w, drawn_h);
    literal_decoded = RgbaImage(png.width, png.height);
    const auto fresh_photo_frame = [&] {
      tjDecompress2(tj, frame.jpeg_data.data(), frame.jpeg_data.size(), literal_decoded.pixels.data(), png.width,
                    png.width * 4, png.height, TJPF_RGBA, 0);
      resize_nearest(literal_decoded, drawn_w, drawn_h, literal_resized);
      const std::string next = create_photo(_tk, literal_resized);
      _tk.call({literal + ".c", "itemconfigure", "all", "-image", next});
      _tk.call({"image", "delete", literal_photo});
      literal_photo = next;
      redraw();
    };

    struct Step {
      const char* name;
      std::function<void()> run;
      std::vector<double> samples;
    };
    std::vector<Step> steps{{"viewer update_frame + redraw", viewer_frame, {}},
                            {"bare tjDecompress2 RGBA", decode_rgba, {}},
                            {"bare nearest loop", plain_resize, {}},
                            {"bare PhotoPutBlock RGBA + redraw", put_rgba, {}},
                            {"  alt: tjDecompress2 RGB", decode_rgb, {}},
                            {"  alt: nearest loop RGB", plain_resize_rgb, {}},
                            {"  alt: PhotoPutBlock RGBX (no alpha) + redraw", put_rgbx, {}},
                            {"  alt: PhotoPutBlock RGB + redraw", put_rgb, {}},
                            {"  alt: fresh photo per frame, whole frame", fresh_photo_frame, {}}};
    decode_rgba(), decode_rgb(), plain_resize(), plain_resize_rgb();
    for (int round = -2; round < _frames; ++round) {  // two rounds of warm-up
      for (auto& step : steps) {
        const auto start = Clock::now();
        step.run();
        const std::chrono::duration<double, std::milli> took = Clock::now() - start;
        if (round >= 0) step.samples.push_back(took.count());
      }
    }

    std::printf("\n%dx%d frame (JPEG q50 4:2:0, %zu bytes) drawn at %dx%d on a %dx%d canvas, median of %d frames:\n",
                png.width, png.height, frame.jpeg_data.size(), drawn_w, drawn_h, canvas_w, canvas_h, _frames);
    std::vector<double> medians;
    for (const auto& step : steps) {
      medians.push_back(test::percentile(step.samples, 0.5));
      std::printf("  %-48s %8.2f ms\n", step.name, medians.back());
    }
    const double bare_sum = medians[1] + medians[2] + medians[3];
    std::printf("  %-48s %8.2f ms\n", "sum of bare steps", bare_sum);
    std::printf("  ratio viewer / sum of bare steps              %8.3f\n", medians[0] / bare_sum);
    std::printf("  split of the bare sum: decode %.0f%%, resize %.0f%%, photo put + redraw %.0f%%\n",
                100 * medians[1] / bare_sum, 100 * medians[2] / bare_sum, 100 * medians[3] / bare_sum);
    std::printf("  photo put + redraw / decode                   %8.2f\n", medians[3] / medians[1]);
    std::printf("  ratio fresh photo per frame / viewer          %8.3f\n", medians[8] / medians[0]);

    tjDestroy(tj);
    _tk.call({"destroy", bare, literal});
    _tk.call({"image", "delete", bare_photo, literal_photo});
    viewer.destroy();
    settle();
  }

 private:
  std::string newest_viewer() {
    const std::string children = _tk.call({"winfo", "children", "."});
    const auto at = children.rfind(".viewer");
    return children.substr(at, children.find(' ', at) - at);
  }

  // What the X server really does for a frame: Tk's idle redraw, then a round trip.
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
  // Room for the viewer, the bare canvas and the literal form's canvas without overlapping, so
  // that each is drawn in full.
  zuva::test::XvfbDisplay xvfb("3840x2160x24");
  xvfb.make_default();
  zuva::Bench bench(frames);
  bench.run_case("desktop-1920x1080.png", 1280, 720);
  bench.run_case("desktop-1920x1080.png", 1920, 1080);
  bench.run_case("desktop-3840x2160.png", 1920, 1080);
  return 0;
}
