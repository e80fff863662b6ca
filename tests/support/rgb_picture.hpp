// Pictures as tests make, load, decode and compare them: rows of RGB bytes. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zuva::test {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // RGB rows, top to bottom
  Rgb at(int x, int y) const {
    const auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

RgbPicture make_picture(int width, int height, const std::function<Rgb(int x, int y)>& colour);
RgbPicture solid_picture(int width, int height, Rgb colour);
// Loads any image file ImageMagick reads, optionally resized to exactly width x height.
RgbPicture load_picture(const std::string& path, int width = 0, int height = 0);
RgbPicture decode_jpeg(const std::vector<std::uint8_t>& jpeg);
// Mean absolute difference per channel over the whole picture (same sizes required).
double mean_difference(const RgbPicture& a, const RgbPicture& b);
// Peak signal-to-noise ratio in dB over all channels (same sizes required); 99 for equal pictures.
double psnr(const RgbPicture& a, const RgbPicture& b);
// The RGB part of RGBA rows without padding.
RgbPicture rgb_picture(const std::uint8_t* rgba, int width, int height);
// Area-averages to width x height: each pixel is the mean of the source area it covers, parts of
// source pixels weighed by the part. Compares a screen with a scaled, JPEG-coded copy of it
// without sampling phase or coding noise mattering, at any ratio (whole blocks of source pixels
// would differ from a true area average by a pixel's phase along every text edge).
RgbPicture average_picture(const RgbPicture& picture, int width, int height);

}  // namespace zuva::test
