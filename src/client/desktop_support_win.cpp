#include "client/desktop_support.hpp"

namespace zuva {

// Screen capture, input injection and the clipboard are built for Windows and tested under Wine on
// their own (windows_desktop_tests), but a Windows host session has not been run end to end yet:
// until it has, a Windows client stays a viewer and refuses every request.
std::optional<std::string> hosting_unavailable() {
  return "screen capture and input injection are not available on Windows yet";
}

std::optional<std::string> clipboard_unavailable() { return "the clipboard is not available on Windows yet"; }

}  // namespace zuva
