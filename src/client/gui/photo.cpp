/*
 * Copies pixels between tightly packed RGBA images and Tk photos through Tk's C interface. Photos
 * are looked up by name on each call, so no handle is kept that could outlast its photo, and an
 * unknown name or a failed update throws.
 */
#include "client/gui/photo.hpp"

#include <cstring>
#include <stdexcept>

#include <tk.h>

namespace zuva {
namespace {

bool fully_opaque(const RgbaImage& image) {
  std::uint8_t all = 255;
  // The AND stays 255 only if every alpha byte is 255; a single 254 makes it 254.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) all &= image.pixels[i];
  return all == 255;
}

Tk_PhotoHandle find_photo(Tk& tk, const std::string& photo) {
  Tk_PhotoHandle handle = Tk_FindPhoto(tk.interp(), photo.c_str());
  if (handle == nullptr) throw std::runtime_error("No photo image named " + photo);
  return handle;
}

}  // namespace

std::string create_photo(Tk& tk, const RgbaImage& image) {
  const std::string name = tk.call({"image", "create", "photo"});
  put_photo(tk, name, image);
  return name;
}

void put_photo(Tk& tk, const std::string& photo, const RgbaImage& image) {
  Tk_PhotoHandle handle = find_photo(tk, photo);
  // Putting a block can enlarge a photo but never shrinks it, so without this a smaller picture
  // would keep the old one's edges.
  if (Tk_PhotoSetSize(tk.interp(), handle, image.width, image.height) != TCL_OK) {
    throw std::runtime_error("Photo image update failed: " + std::string(Tcl_GetStringResult(tk.interp())));
  }
  if (image.width <= 0 || image.height <= 0) return;
  Tk_PhotoImageBlock block{};
  // The block's pointer is not const, but Tk only reads from it and copies the pixels, so `image`
  // may go after the call.
  block.pixelPtr = const_cast<unsigned char*>(image.pixels.data());
  block.width = image.width;
  block.height = image.height;
  block.pitch = image.width * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  // An opaque image goes in as a block without alpha: Tk then skips building its transparency
  // region row by row and rescanning every alpha byte, and stores the same pixels.
  block.offset[3] = fully_opaque(image) ? block.pixelSize : 3;
  if (Tk_PhotoPutBlock(tk.interp(), handle, &block, 0, 0, image.width, image.height, TK_PHOTO_COMPOSITE_SET) !=
      TCL_OK) {
    throw std::runtime_error("Photo image update failed: " + std::string(Tcl_GetStringResult(tk.interp())));
  }
}

RgbaImage read_photo(Tk& tk, const std::string& photo) {
  Tk_PhotoHandle handle = find_photo(tk, photo);
  Tk_PhotoImageBlock block{};
  // The block points into Tk's own storage, so the pixels are copied out before anything can
  // change the photo.
  Tk_PhotoGetImage(handle, &block);
  RgbaImage image(block.width, block.height);
  for (int y = 0; y < block.height; ++y) {
    // Rows lie `pitch` bytes apart: with a pitch of 40 and 4-byte pixels, pixel (2, 1) starts at
    // byte 48.
    const unsigned char* src = block.pixelPtr + static_cast<std::size_t>(y) * block.pitch;
    std::uint8_t* dst = image.row(y);
    for (int x = 0; x < block.width; ++x, src += block.pixelSize, dst += 4) {
      dst[0] = src[block.offset[0]];
      dst[1] = src[block.offset[1]];
      dst[2] = src[block.offset[2]];
      // A block without an alpha byte reads as opaque.
      dst[3] = block.offset[3] < block.pixelSize && block.pixelSize == 4 ? src[block.offset[3]] : 255;
    }
  }
  return image;
}

}  // namespace zuva
