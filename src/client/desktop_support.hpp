// What this build's desktop services can do, for the controller's choices: a desktop that cannot be
// hosted refuses every session request, and a clipboard that is not shared is left out of sessions.
// Plain functions; any thread.
#pragma once

#include <optional>
#include <string>

namespace zuva {

// Why this desktop cannot be shown to and controlled by a viewer, or nothing when it can.
std::optional<std::string> hosting_unavailable();
// Why the text clipboard is not exchanged with the partner, or nothing when it is.
std::optional<std::string> clipboard_unavailable();

}  // namespace zuva
