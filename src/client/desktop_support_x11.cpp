#include "client/desktop_support.hpp"

namespace zuva {

// On X11 capture, input and clipboard are all there.
std::optional<std::string> hosting_unavailable() { return std::nullopt; }
std::optional<std::string> clipboard_unavailable() { return std::nullopt; }

}  // namespace zuva
