#include "client/desktop_support.hpp"

namespace zuva {

// Screen capture, input injection and the clipboard are not built for Windows yet (desktop_win.cpp):
// a Windows client is a viewer.
std::optional<std::string> hosting_unavailable() {
  return "screen capture and input injection are not available on Windows yet";
}

std::optional<std::string> clipboard_unavailable() { return "the clipboard is not available on Windows yet"; }

}  // namespace zuva
