// The viewer's way from a frame's JPEG to the screen: decode, fit to the canvas, scale the whole
// picture, scale again a changed rectangle, map canvas points back to host pixels. Any bytes either
// fail the decode with std::runtime_error or come through with every size and index in bounds.
// The input: canvas width and height (two bytes each), a changed rectangle (four times two bytes),
// a canvas point (two times two bytes), then the JPEG.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "client/gui/jpeg_decoder.hpp"
#include "client/gui/picture_scaler.hpp"
#include "client/gui/viewer_geometry.hpp"

namespace {

constexpr std::size_t HEADER = 16;
constexpr int LARGEST_CANVAS = 4096;

int u16(const std::uint8_t* at) { return at[0] << 8 | at[1]; }

void require(bool condition) {
  if (!condition) std::abort();
}

void require_opaque(const zuva::RgbaImage& image) {
  require(image.pixels.size() == static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) require(image.pixels[i] == 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < HEADER) return 0;
  // One decoder for every input, as the viewer keeps one for every frame.
  static zuva::JpegDecoder decoder;
  zuva::RgbaImage frame;
  try {
    decoder.decode(std::span(data + HEADER, size - HEADER), frame);
  } catch (const std::runtime_error&) {
    return 0;
  }
  require(frame.width > 0 && frame.height > 0);
  require(frame.width <= zuva::MAX_JPEG_SIDE && frame.height <= zuva::MAX_JPEG_SIDE);
  require_opaque(frame);

  // The viewer draws only on a laid-out canvas, wider and taller than one pixel.
  const int canvas_w = 2 + u16(data) % LARGEST_CANVAS;
  const int canvas_h = 2 + u16(data + 2) % LARGEST_CANVAS;
  const zuva::Letterbox box = zuva::fit_image(canvas_w, canvas_h, frame.width, frame.height);
  require(box.display_w >= 1 && box.display_h >= 1);
  require(box.display_w <= canvas_w && box.display_h <= canvas_h);
  require(box.offset_x >= 0 && box.offset_y >= 0);

  static zuva::PictureScaler scaler;
  zuva::RgbaImage scaled;
  scaler.scale(frame, box.display_w, box.display_h, scaled);
  require(scaled.width == box.display_w && scaled.height == box.display_h);
  require_opaque(scaled);

  // A region update's rectangle lies within the picture (its decoder sees to that).
  zuva::PixelArea changed;
  changed.left = u16(data + 4) % frame.width;
  changed.top = u16(data + 6) % frame.height;
  changed.width = 1 + u16(data + 8) % (frame.width - changed.left);
  changed.height = 1 + u16(data + 10) % (frame.height - changed.top);
  const zuva::PixelArea redone = scaler.scale_area(frame, changed, scaled);
  require(redone.left >= 0 && redone.top >= 0 && redone.width >= 0 && redone.height >= 0);
  require(redone.left + redone.width <= scaled.width && redone.top + redone.height <= scaled.height);
  require_opaque(scaled);

  // Input events: any canvas point maps to a host pixel once clamped into the picture.
  const int x = u16(data + 12) % (canvas_w + 64) - 32;
  const int y = u16(data + 14) % (canvas_h + 64) - 32;
  const zuva::HostPoint point = zuva::clamped_coords(box, frame.width, frame.height, x, y);
  require(point.x >= 0 && point.x < frame.width && point.y >= 0 && point.y < frame.height);
  if (const auto inside = zuva::scale_coords(box, frame.width, frame.height, x, y)) require(*inside == point);
  return 0;
}
