#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app.hpp"
#include "client/gui/windowing.hpp"
#include "client/input/live_input_handlers.hpp"
#include "shared/log.hpp"

int main() {
  zuva::prepare_windowing();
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
