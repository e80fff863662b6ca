/*
 * Makes, loads, decodes, scales and compares pictures held as rows of 8-bit R, G, B bytes without
 * padding. The functions rely on the pixel vector holding exactly width * height * 3 bytes, and
 * those that read outside data check this or size the vector themselves. Loading goes through the
 * ImageMagick programs and JPEG decoding through TurboJPEG; failures of either throw instead of
 * returning a partial picture.
 */
#include "support/rgb_picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <turbojpeg.h>

#include "support/process.hpp"

namespace zuva::test {

RgbPicture make_picture(int width, int height, const std::function<Rgb(int, int)>& colour) {
  RgbPicture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      // With a width of 4, pixel (1, 2) starts at byte (2 * 4 + 1) * 3 = 27.
      auto* p = &picture.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
  }
  return picture;
}

RgbPicture solid_picture(int width, int height, Rgb colour) {
  return make_picture(width, height, [colour](int, int) { return colour; });
}

RgbPicture load_picture(const std::string& path, int width, int height) {
  std::vector<std::string> argv{"convert", path};
  // The "!" forces the exact size even if it changes the aspect ratio. A width of 0 or less keeps
  // the file's own size, and the height is then ignored.
  if (width > 0) argv.insert(argv.end(), {"-filter", "Box", "-resize", std::to_string(width) + "x" + std::to_string(height) + "!"});
  argv.insert(argv.end(), {"-depth", "8", "rgb:-"});
  const auto rgb = run_command(argv);
  // The raw output has no header, so the size has to be asked for separately. This command must
  // succeed even when the caller gave a size.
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
  // Guards the size rule the other functions index by: a 4x2 picture must have given 24 bytes.
  if (picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) {
    throw std::runtime_error("unexpected pixel count from " + path);
  }
  return picture;
}

RgbPicture decode_jpeg(const std::vector<std::uint8_t>& jpeg) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  RgbPicture picture;
  if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace) == 0) {
    picture = {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    // A pitch of 0 means rows without padding, as RgbPicture needs them.
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), picture.pixels.data(), width, 0, height, TJPF_RGB, 0) != 0) {
      picture = {};
    }
  }
  tjDestroy(handle);
  // Empty pixels stand for a failure in either step, so the handle is destroyed before anything is
  // thrown.
  if (picture.pixels.empty()) throw std::runtime_error("JPEG does not decode");
  return picture;
}

double mean_difference(const RgbPicture& a, const RgbPicture& b) {
  if (a.width != b.width || a.height != b.height) throw std::runtime_error("pictures differ in size");
  double sum = 0;
  // The mean is per channel byte, not per pixel: differences of 3, 0 and 3 in one pixel give 2.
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
  // Equal pictures would divide by zero, so they get a fixed finite value that can still be
  // compared with a threshold.
  if (squares == 0) return 99.0;
  // The ratio of the squared peak to the mean squared error, in dB: a difference of 1 in every
  // byte gives 10 * log10(65025), about 48.1.
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.pixels.size()) / squares);
}

RgbPicture rgb_picture(const std::uint8_t* rgba, int width, int height) {
  RgbPicture out{width, height, {}};
  out.pixels.reserve(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    // The fourth byte, alpha, is dropped without blending the colour.
    out.pixels.insert(out.pixels.end(), {rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]});
  }
  return out;
}

namespace {

// Target pixel i of an axis scaled from `source` to `target` pixels covers the source interval
// [i * source / target, (i + 1) * source / target): each source pixel weighs by how much of it
// lies inside, so a target pixel's weights sum to source / target.
struct AreaWeights {
  std::vector<int> first;                   // per target pixel
  std::vector<std::vector<double>> weights;  // per target pixel, from `first` on
  // From 5 to 2 pixels the step is 2.5: target 0 starts at source 0 with weights 1, 1, 0.5, and
  // target 1 at source 2 with 0.5, 1, 1.
  AreaWeights(int source, int target) : first(target), weights(target) {
    const double step = static_cast<double>(source) / target;
    for (int i = 0; i < target; ++i) {
      const double from = i * step, to = (i + 1) * step;
      first[i] = static_cast<int>(from);
      // The test against source keeps a `to` rounded slightly too high from adding a pixel past
      // the end.
      for (int s = first[i]; s < source && s < to; ++s) {
        weights[i].push_back(std::min<double>(s + 1, to) - std::max<double>(s, from));
      }
    }
  }
};

}  // namespace

// Scales by area averaging in two passes, which gives the same weighted sum as visiting each
// target pixel's whole source rectangle, with less work. The intermediate picture has the target's
// width but the source's height.
RgbPicture average_picture(const RgbPicture& picture, int width, int height) {
  const AreaWeights columns(picture.width, width), rows(picture.height, height);
  // Across first, in floats, then down.
  std::vector<float> across(static_cast<std::size_t>(picture.height) * width * 3);
  for (int y = 0; y < picture.height; ++y) {
    const std::uint8_t* in = &picture.pixels[static_cast<std::size_t>(y) * picture.width * 3];
    float* out = &across[static_cast<std::size_t>(y) * width * 3];
    for (int x = 0; x < width; ++x) {
      double sum[3] = {0, 0, 0};
      for (std::size_t t = 0; t < columns.weights[x].size(); ++t) {
        for (int c = 0; c < 3; ++c) sum[c] += columns.weights[x][t] * in[(columns.first[x] + t) * 3 + c];
      }
      for (int c = 0; c < 3; ++c) out[x * 3 + c] = static_cast<float>(sum[c]);
    }
  }
  // The weights of both passes are not normalised, so their sums multiply to this area: 5x4 scaled
  // to 2x2 gives 2.5 * 2 = 5 source pixels per target pixel.
  const double area = static_cast<double>(picture.width) / width * picture.height / height;
  RgbPicture out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    // Going down, the three channels need no separate loop, since the same byte column holds the
    // same channel in every row.
    for (int i = 0; i < width * 3; ++i) {
      double sum = 0;
      for (std::size_t t = 0; t < rows.weights[y].size(); ++t) {
        sum += rows.weights[y][t] * across[(rows.first[y] + t) * width * 3 + i];
      }
      // Dividing only here rounds once, after both passes; the clamp keeps the result within a
      // byte.
      out.pixels[static_cast<std::size_t>(y) * width * 3 + i] =
          static_cast<std::uint8_t>(std::clamp(std::lround(sum / area), 0L, 255L));
    }
  }
  return out;
}

}  // namespace zuva::test
