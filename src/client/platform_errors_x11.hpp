// X11 side of the process-wide error handler (see platform_errors.hpp), for the X11 implementation
// files of capture, input and clipboard. Any thread.
#pragma once

#include <string>

#include "client/platform_errors.hpp"

struct _XDisplay;  // Xlib's Display

namespace zuva {

// Starts/stops recording errors for one of our own connections (unwatch before XCloseDisplay).
// Watching installs the handler, so that code without a GUI toolkit is covered too.
void watch_x_errors(_XDisplay* display);
void unwatch_x_errors(_XDisplay* display);

// Waits until the server has handled every request sent so far, then returns the first error
// recorded for the connection since the previous call (0 = none) and forgets it.
int take_x_error(_XDisplay* display);

// "BadMatch (invalid parameter attributes)" and the like, for error messages.
std::string describe_x_error(_XDisplay* display, int code);

}  // namespace zuva
