/*
 * Turns an image of icon.ico into a temporary Tk photo, hands it to the window manager and deletes
 * it again, whether or not that worked. A PNG entry goes through Tk's own decoder, a bitmap
 * through create_photo. Standard exceptions from reading, decoding or Tk end in the one catch of
 * set_window_icon, so a bad icon costs a log line and not the window.
 */
#include "client/gui/window_icon.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <tcl.h>

#include "client/gui/ico_reader.hpp"
#include "client/gui/photo.hpp"
#include "shared/base_dir.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

constexpr std::uintmax_t MAX_ICON_FILE = 16 * 1024 * 1024;

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  // Checked before the read, so an oversized file takes no memory; exactly 16 MiB still passes.
  if (std::filesystem::file_size(path) > MAX_ICON_FILE) throw std::runtime_error("file too large");
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("read failed");
  return bytes;
}

// Tk's PNG decoder fed from memory; the bytes go in as a byte array, never as text.
std::string png_photo(Tk& tk, const std::vector<std::uint8_t>& png) {
  Tcl_Obj* words[] = {Tcl_NewStringObj("image", -1), Tcl_NewStringObj("create", -1), Tcl_NewStringObj("photo", -1),
                      Tcl_NewStringObj("-format", -1), Tcl_NewStringObj("png", -1), Tcl_NewStringObj("-data", -1),
                      Tcl_NewByteArrayObj(png.data(), static_cast<int>(png.size()))};
  // New Tcl objects start with no references; holding one on each keeps them alive through the
  // call, and it is dropped before the status can throw.
  for (auto* w : words) Tcl_IncrRefCount(w);
  const int status = Tcl_EvalObjv(tk.interp(), static_cast<int>(std::size(words)), words, TCL_EVAL_GLOBAL);
  for (auto* w : words) Tcl_DecrRefCount(w);
  // The new photo's name on success, the error message otherwise.
  const std::string result = Tcl_GetStringResult(tk.interp());
  if (status != TCL_OK) throw std::runtime_error(result);
  return result;
}

}  // namespace

void set_window_icon(Tk& tk, const std::string& window_path) {
  const auto path = resource_path("icon.ico");
  // With the error code, a path that cannot be examined counts as missing instead of throwing
  // outside the try.
  std::error_code missing;
  if (!std::filesystem::is_regular_file(path, missing)) return;
  try {
    const auto image = read_ico(read_file(path));
    if (!image) throw std::runtime_error("no PNG or 32-bit bitmap entry");
    const std::string photo = image->png.empty() ? create_photo(tk, image->bitmap) : png_photo(tk, image->png);
    // On X11 the pixels are copied into the window's icon property here, so the photo can go.
    try {
      tk.call({"wm", "iconphoto", window_path, photo});
    } catch (const std::exception&) {
      tk.call({"image", "delete", photo});
      throw;
    }
    tk.call({"image", "delete", photo});
  } catch (const std::exception& e) {
    log_warning("Ignoring icon.ico: %s", e.what());
  }
}

}  // namespace zuva
