// Where the program's own windows go on a screen of one or more monitors: never across the seam
// between two. GUI thread only.
#pragma once

#include <string>

#include "client/gui/screen_area.hpp"
#include "client/gui/tk.hpp"

namespace zuva {

// The toplevel's area on the screen as it is now (root coordinates of its inside).
ScreenRect window_area(Tk& tk, const std::string& toplevel);

// A width x height window centred on the primary monitor.
ScreenRect centred_on_primary(Tk& tk, int width, int height);
// A width x height window centred on the monitor that holds most of the toplevel `beside`.
ScreenRect centred_beside(Tk& tk, const std::string& beside, int width, int height);
// A width x height window at the top edge of the primary monitor, centred across it.
ScreenRect top_centre_of_primary(Tk& tk, int width, int height);

// Gives the toplevel that size and place.
void set_window_area(Tk& tk, const std::string& toplevel, const ScreenRect& area);

}  // namespace zuva
