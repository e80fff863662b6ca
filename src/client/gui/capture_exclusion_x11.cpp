#include "client/gui/capture_exclusion.hpp"

namespace zuva {

// X11 has no such request: a grab of the root window shows every window, and the host's capture
// masks the bar's area instead.
void keep_out_of_capture(Tk&, const std::string&) {}

}  // namespace zuva
