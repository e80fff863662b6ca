// The window icon from icon.ico in the base directory. GUI thread only.
#pragma once

#include <string>

#include "client/gui/tk.hpp"

namespace zuva {

// Makes the largest image of icon.ico the icon of the toplevel `window_path` (through
// `wm iconphoto`). A missing file is not reported; an unusable one is logged and ignored.
void set_window_icon(Tk& tk, const std::string& window_path);

}  // namespace zuva
