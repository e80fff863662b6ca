// The program's own windows on the host's screen (the host bar, the permission dialog) left out of
// screen captures where the system can do that for a window: then no capture of the desktop shows
// them, ours or anyone else's. Where it cannot, the host's capture masks the bar's area itself (see
// capture_mask.hpp). GUI thread only.
#pragma once

#include <string>

#include "client/gui/tk.hpp"

namespace zuva {

// Asks the system to leave the top-level window (a Tk path; mapped, so that it has its system
// window) out of every capture; where it cannot, says so in the log once per process.
void keep_out_of_capture(Tk& tk, const std::string& window);

}  // namespace zuva
