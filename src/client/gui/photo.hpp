// Moving pixels between RgbaImage and Tk photo images. GUI thread only.
#pragma once

#include <string>

#include "client/gui/rgba_image.hpp"
#include "client/gui/tk.hpp"

namespace zuva {

// Creates a new photo image (a fresh name) holding the pixels and returns its name.
std::string create_photo(Tk& tk, const RgbaImage& image);
// Replaces the pixels of an existing photo image, resizing it to the image.
void put_photo(Tk& tk, const std::string& photo, const RgbaImage& image);
// Reads the pixels of an existing photo image (for example one Tk loaded from a PNG file).
RgbaImage read_photo(Tk& tk, const std::string& photo);

}  // namespace zuva
