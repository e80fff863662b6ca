// The local screen's monitors as the platform lists them. GUI thread only.
#pragma once

#include <vector>

#include "client/gui/screen_area.hpp"
#include "client/gui/tk.hpp"

namespace zuva {

// The monitors of the screen that Tk's root window is on, in the platform's order; the whole
// screen as one primary monitor when the platform lists none. Never empty.
std::vector<ScreenMonitor> screen_monitors(Tk& tk);

}  // namespace zuva
