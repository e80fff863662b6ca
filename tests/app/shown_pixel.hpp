// The colour a widget of the App shows on the screen, read by an X connection of the test's own
// (so what the user sees, not what Tk holds). Scenario thread only.
#pragma once

#include <cstdlib>
#include <string>

#include "app_harness.hpp"
#include "support/x11_desk.hpp"

namespace zuva::test {

inline Rgb shown_pixel(AppHarness& app, const std::string& widget, int x, int y) {
  X11Desk desk(std::getenv("DISPLAY"));
  return desk.grab(std::stoi(app.tk({"winfo", "rootx", widget})) + x, std::stoi(app.tk({"winfo", "rooty", widget})) + y, 1, 1)
      .at(0, 0);
}

}  // namespace zuva::test
