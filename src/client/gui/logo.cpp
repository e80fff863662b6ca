/*
 * Lets Tk decode the PNG, reads the pixels back, resizes them and puts them into a new photo.
 */
#include "client/gui/logo.hpp"

#include <filesystem>

#include "client/gui/lanczos.hpp"
#include "client/gui/photo.hpp"
#include "shared/base_dir.hpp"
#include "shared/log.hpp"

namespace zuva {

std::optional<std::string> load_logo(Tk& tk, int side) {
  const auto path = resource_path("logo.png");
  std::error_code missing;
  // The error_code overload does not throw, so a failed lookup counts as a missing file.
  if (!std::filesystem::is_regular_file(path, missing)) return std::nullopt;
  try {
    const std::string original = tk.call({"image", "create", "photo", "-format", "png", "-file", utf8_path(path)});
    const RgbaImage pixels = read_photo(tk, original);
    // Tk keeps an image until it is deleted by name.
    tk.call({"image", "delete", original});
    return create_photo(tk, lanczos_resize(pixels, side, side));
  } catch (const std::exception& e) {
    log_warning("Ignoring logo.png: %s", e.what());
    return std::nullopt;
  }
}

}  // namespace zuva
