// Runs one App in this test process: its GUI loop on the main thread, the test's scenario on a
// second thread that reaches the GUI through posted callbacks. Each test program holds one App
// per process (its network thread never ends), so tests are registered one process each.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "app.hpp"

namespace zuva::test {

// Settings that keep the suite fast while leaving the product's logic as it is.
AppSettings quick_settings();
// The plain-WebSocket URL of a relay (or a proxy in front of one) on this machine.
std::string relay_url(unsigned short port);

class AppHarness {
 public:
  AppHarness(const std::string& server_url, AppSettings settings = quick_settings());

  // Runs the GUI loop until the scenario returns, then closes the main window.
  void run(const std::function<void(AppHarness&)>& scenario);

  // Runs `work` on the GUI thread and returns its result to the scenario thread.
  template <typename Work>
  auto gui(Work work) -> std::invoke_result_t<Work> {
    using Result = std::invoke_result_t<Work>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    auto result = task->get_future();
    _app->main_window().schedule([task] { (*task)(); });
    return result.get();
  }
  // A Tk command run on the GUI thread; its result.
  std::string tk(std::initializer_list<TclWord> words);

  // Main window state, read on the GUI thread.
  std::string status();
  std::string status_colour();
  std::string shown_id();
  bool connect_enabled();
  bool disconnect_enabled();
  // Types into the ID field and presses "Poveži se".
  void connect_to(const std::string& id);
  void press_disconnect();
  // Waits for the client's ID to appear in the main window.
  std::string wait_for_id();
  // Toplevel windows of the given path prefix (".permission", ".viewer").
  std::vector<std::string> toplevels(const std::string& prefix);
  // Closes an open "Greška" box with its OK button; returns its message, or nothing if none is open.
  std::optional<std::string> dismiss_error_box();

 private:
  App* _app;  // never destroyed: its network thread runs until the process ends
};

}  // namespace zuva::test
