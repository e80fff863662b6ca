// PNG files read through a Tk photo image, for the GUI tests and the viewer benchmark. The Tk
// interpreter's thread.
#pragma once

#include <string>

#include "client/gui/photo.hpp"
#include "client/gui/tk.hpp"

namespace zuva::test {

inline RgbaImage load_png(Tk& tk, const std::string& path) {
  const std::string photo = tk.call({"image", "create", "photo", "-format", "png", "-file", path});
  RgbaImage image = read_photo(tk, photo);
  tk.call({"image", "delete", photo});
  return image;
}

}  // namespace zuva::test
