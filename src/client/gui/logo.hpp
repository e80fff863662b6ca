// The logo from logo.png in the base directory, resized for display. GUI thread only.
#pragma once

#include <optional>
#include <string>

#include "client/gui/tk.hpp"

namespace zuva {

// A new photo image holding logo.png resized to side x side with Lanczos, or nullopt when the
// file is missing (not reported) or unusable (logged). The caller deletes the photo when done.
std::optional<std::string> load_logo(Tk& tk, int side);

}  // namespace zuva
