#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app.hpp"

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
  // Leave at once: no destructor may run under the network thread, which is still running.
  std::fflush(stderr);
  std::_Exit(0);
}
