// The parts of the viewer window that differ between platforms: wheel events and maximising.
// GUI thread only.
#pragma once

#include <string>

#include "client/gui/tk.hpp"
#include "client/gui/viewer_geometry.hpp"

namespace zuva {

// Binds the platform's wheel events that Tk does not deliver as <MouseWheel> on `widget` to the
// script `command x y delta`, with a delta of 120 per notch (positive away from the user).
void bind_wheel_buttons(Tk& tk, const std::string& widget, const std::string& command);

// Gives the top-level window the fit's size and place, or maximises it; a maximised window always
// ends up with the screen's size.
void apply_window_fit(Tk& tk, const std::string& window, const WindowFit& fit);

}  // namespace zuva
