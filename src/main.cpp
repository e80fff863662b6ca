#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app.hpp"
#include "client/input/live_input_handlers.hpp"

// After the Boost headers that app.hpp brings in: Xlib defines macros such as Bool.
#include <X11/Xlib.h>

#include "shared/log.hpp"

int main() {
  // Both threads talk to X11, each on its own connection.
  XInitThreads();
  zuva::set_log_threshold(zuva::LogLevel::info);
  std::optional<zuva::App> app;
  try {
    app.emplace(ZUVA_SERVER_URL);
  } catch (const std::exception& e) {
    zuva::log_error("Cannot start: %s", e.what());
    return 1;
  }
  app->run();
  // No key or button injected for a viewer may stay down on this desktop after the process.
  zuva::release_all_input_handlers();
  // Leave at once: no destructor may run under the network thread, which is still running.
  std::fflush(stderr);
  std::_Exit(0);
}
