/*
 * Drives one App from a second thread while its GUI loop holds the thread that called run. The
 * scenario's calls go through tk, which posts one Tcl command to the GUI thread and blocks until
 * its result is back. The state readers and button presses are single commands or short runs of
 * them, and the waits repeat them until a condition holds or time runs out. They need the loop
 * running, and must not be called on the GUI thread, which would then wait for itself.
 */
#include "app_harness.hpp"

#include <thread>

#include "support/waiting.hpp"

namespace zuva::test {

using namespace std::chrono_literals;

AppSettings quick_settings() {
  AppSettings settings;
  settings.connect_retry_wait = 100ms;
  settings.reconnect.initial_delay = std::chrono::duration<double>(0.2);
  settings.reconnect.max_delay = std::chrono::duration<double>(1.0);
  settings.main_window.welcome_step = 20ms;
  settings.main_window.dots_step = 50ms;
  return settings;
}

std::string relay_url(unsigned short port) { return "ws://127.0.0.1:" + std::to_string(port); }

AppHarness::AppHarness(const std::string& server_url, AppSettings settings)
    : _app(new App(server_url, std::move(settings))) {}

void AppHarness::run(const std::function<void(AppHarness&)>& scenario) {
  // A failed ASSERT only returns from the scenario, so the main window is still destroyed
  // afterwards and the loop can end.
  std::thread driver([&] {
    scenario(*this);
    _app->main_window().schedule([this] { _app->main_window().tk().call({"destroy", "."}); });
  });
  _app->run();
  driver.join();
}

std::string AppHarness::tk(std::initializer_list<TclWord> words) {
  std::vector<std::string> texts;
  for (const auto& w : words) texts.push_back(w.text());
  return gui([this, texts] { return _app->main_window().tk().call(texts); });
}

std::string AppHarness::status() { return tk({".panel.status_row.status", "cget", "-text"}); }
std::string AppHarness::status_colour() { return tk({".panel.status_row.status", "cget", "-foreground"}); }
std::string AppHarness::shown_id() { return tk({".panel.id_box.id", "get"}); }

bool AppHarness::connect_enabled() {
  return tk({".panel.connect_box.buttons.connect", "instate", "!disabled"}) == "1";
}

bool AppHarness::disconnect_enabled() {
  return tk({".panel.connect_box.buttons.disconnect", "instate", "!disabled"}) == "1";
}

void AppHarness::connect_to(const std::string& id) {
  // Without the delete, text left from an earlier call would stay behind the new ID: "123"
  // inserted at 0 before "456" gives "123456".
  tk({".panel.connect_box.target", "delete", "0", "end"});
  tk({".panel.connect_box.target", "insert", "0", id});
  tk({".panel.connect_box.buttons.connect", "invoke"});
}

void AppHarness::press_disconnect() { tk({".panel.connect_box.buttons.disconnect", "invoke"}); }

std::string AppHarness::wait_for_id() {
  std::string id;
  eventually(
      [&] {
        // Until the widget exists, reading it would be a Tcl error. After a timeout the last text
        // read is returned, possibly empty.
        if (tk({"winfo", "exists", ".panel.id_box.id"}) != "1") return false;
        id = shown_id();
        return !id.empty() && id.find("Povezivanje") == std::string::npos;
      },
      10s);
  return id;
}

std::vector<std::string> AppHarness::toplevels(const std::string& prefix) {
  std::vector<std::string> found;
  const std::string children = tk({"winfo", "children", "."});
  std::size_t start = 0;
  // With ".panel .viewer1" the first pass cuts at 6 and takes ".panel"; the second starts at 7,
  // finds no space, takes ".viewer1" and stops.
  while (start < children.size()) {
    const auto end = children.find(' ', start);
    const std::string path = children.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (path.rfind(prefix, 0) == 0) found.push_back(path);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return found;
}

std::optional<std::string> AppHarness::dismiss_error_box() {
  const std::string box = ".__tk__messagebox";
  if (!eventually([&] { return tk({"winfo", "exists", box}) == "1"; }, 5s)) return std::nullopt;
  // The text is read before OK is pressed, because that closes the box.
  std::string message = tk({box + ".msg", "cget", "-text"});
  tk({box + ".ok", "invoke"});
  return message;
}

}  // namespace zuva::test
