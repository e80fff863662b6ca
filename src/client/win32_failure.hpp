// Failed Win32 calls of the desktop services as exceptions carrying the system's message.
// Plain function; any thread.
#pragma once

#include <string>

namespace zuva {

// Throws std::runtime_error "<what>: <the system's message for GetLastError()>".
[[noreturn]] void throw_last_error(const std::string& what);

}  // namespace zuva
