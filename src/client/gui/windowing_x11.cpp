#include "client/gui/windowing.hpp"

#include <X11/Xlib.h>

namespace zuva {

// Both threads talk to X11, each on its own connection.
void prepare_windowing() { XInitThreads(); }

}  // namespace zuva
