/*
 * Routes X errors by connection: a watched display gets its first error code kept in g_errors
 * until it is taken, and other displays' errors go to the previously installed handler. The maps
 * and flags are shared under g_mutex.
 */
#include "client/platform_errors_x11.hpp"

#include <X11/Xlib.h>

#include <mutex>
#include <utility>
#include <unordered_map>

namespace zuva {
namespace {

std::mutex g_mutex;
std::unordered_map<Display*, int> g_errors;  // first error code per watched connection, 0 = none
XErrorHandler g_previous = nullptr;
bool g_installed = false;

int handle_x_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous;
  {
    std::lock_guard lock(g_mutex);
    if (auto it = g_errors.find(display); it != g_errors.end()) {
      if (it->second == 0) it->second = event->error_code;
      return 0;
    }
    // Copied under the lock but called after its release, so a handler that enters this code again
    // cannot deadlock.
    previous = g_previous;
  }
  return previous ? previous(display, event) : 0;
}

}  // namespace

void install_platform_error_handler() {
  std::lock_guard lock(g_mutex);
  if (g_installed) return;
  g_installed = true;
  g_previous = XSetErrorHandler(handle_x_error);
}

void watch_x_errors(Display* display) {
  install_platform_error_handler();
  std::lock_guard lock(g_mutex);
  g_errors[display] = 0;
}

void unwatch_x_errors(Display* display) {
  std::lock_guard lock(g_mutex);
  g_errors.erase(display);
}

int take_x_error(Display* display) {
  // Must run before locking: XSync can deliver errors to handle_x_error on this thread, which
  // takes the same non-recursive mutex.
  XSync(display, False);
  std::lock_guard lock(g_mutex);
  auto it = g_errors.find(display);
  if (it == g_errors.end()) return 0;
  return std::exchange(it->second, 0);
}

std::string describe_x_error(Display* display, int code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof text);
  return text;
}

}  // namespace zuva
