/*
 * Encodes test images with TurboJPEG and damages the result in chosen places. The patching helpers
 * walk the marker segments to find the frame header or the start of the scan, then overwrite bytes
 * in their own copy, so the caller's JPEG stays intact.
 */
#include "viewer_test_jpeg.hpp"

#include <stdexcept>
#include <string>

#include <turbojpeg.h>

namespace zuva::test {

std::vector<std::uint8_t> encode_jpeg(const RgbaImage& image, int quality) {
  tjhandle handle = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(handle, image.pixels.data(), image.width, image.width * 4, image.height, TJPF_RGBA,
                                 &buffer, &size, TJSAMP_420, quality, 0);
  // The message is copied out before tjDestroy() ends the handle it is read from, and the throw
  // waits until buffer and handle are released.
  const std::string error = status != 0 ? tjGetErrorStr2(handle) : "";
  std::vector<std::uint8_t> jpeg;
  if (status == 0) jpeg.assign(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(handle);
  if (status != 0) throw std::runtime_error("JPEG encoding failed: " + error);
  return jpeg;
}

namespace {

// The offset of the first segment with this marker (its 0xFF byte), walking the segments.
std::size_t find_segment(const std::vector<std::uint8_t>& jpeg, bool (*wanted)(std::uint8_t marker)) {
  std::size_t i = 2;  // after SOI
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    if (wanted(jpeg[i + 1])) return i;
    // The length counts its own two bytes but not the marker's: a length of 16 moves on by 18.
    i += 2 + (static_cast<std::size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3]);
  }
  throw std::runtime_error("JPEG segment not found");
}

}  // namespace

std::vector<std::uint8_t> with_claimed_size(std::vector<std::uint8_t> jpeg, int width, int height) {
  const std::size_t i = find_segment(jpeg, [](std::uint8_t m) { return m >= 0xC0 && m <= 0xC2; });
  // Marker, length (2), precision (1), height (2), width (2).
  jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8), jpeg[i + 6] = static_cast<std::uint8_t>(height);
  jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8), jpeg[i + 8] = static_cast<std::uint8_t>(width);
  return jpeg;
}

std::size_t scan_start(const std::vector<std::uint8_t>& jpeg) {
  const std::size_t i = find_segment(jpeg, [](std::uint8_t m) { return m == 0xDA; });
  return i + 2 + (static_cast<std::size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3]);
}

std::vector<std::uint8_t> with_corrupt_scan(std::vector<std::uint8_t> jpeg) {
  const std::size_t start = scan_start(jpeg);
  const std::size_t middle = start + (jpeg.size() - start) / 2;
  // Writes at most eight FF D8 pairs and stops short of the last two bytes, so the end marker
  // survives.
  for (std::size_t i = middle; i + 1 < jpeg.size() - 2 && i < middle + 16; i += 2) jpeg[i] = 0xFF, jpeg[i + 1] = 0xD8;
  return jpeg;
}

}  // namespace zuva::test
