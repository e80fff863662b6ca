// The one process-wide X error handler. Any thread.
// Errors raised on connections registered with watch_x_errors are recorded for that connection;
// every other error goes to the handler that was installed before ours (Tk's, or Xlib's default,
// which ends the process). The handler is installed once and never swapped afterwards.
#pragma once

#include <string>

#include <X11/Xlib.h>

namespace zuva {

// Installs the handler; later calls do nothing. The client calls it after Tk opened its display;
// watch_x_errors calls it too, so that code without Tk is covered.
void install_x_error_handler();

// Starts/stops recording errors for one of our own connections (unwatch before XCloseDisplay).
void watch_x_errors(Display* display);
void unwatch_x_errors(Display* display);

// Waits until the server has handled every request sent so far, then returns the first error
// recorded for the connection since the previous call (0 = none) and forgets it.
int take_x_error(Display* display);

// "BadMatch (invalid parameter attributes)" and the like, for error messages.
std::string describe_x_error(Display* display, int code);

}  // namespace zuva
