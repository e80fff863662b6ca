// The process-wide handler of the windowing system's asynchronous errors. Any thread.
// Errors on the connections of our own desktop services (capture, input, clipboard) are recorded for
// them; every other error goes to the handler the GUI toolkit installed. Installed once, never swapped.
#pragma once

namespace zuva {

// Installs the handler; later calls do nothing. The client calls it once the GUI toolkit has opened
// its display, so that the toolkit's own errors still reach the toolkit's handler.
void install_platform_error_handler();

}  // namespace zuva
