// Reading a process's log file while it runs: wait for a line that matches, with a deadline.
#pragma once

#include <chrono>
#include <optional>
#include <regex>
#include <string>

#include "support/waiting.hpp"

namespace zuva::test {

std::string read_file(const std::string& path);
// Waits until the file holds a line matching `pattern` (searched from the start each time);
// returns the first capture group (or the whole match), or nothing at the deadline.
std::optional<std::string> wait_for_log(const std::string& path, const std::regex& pattern,
                                        std::chrono::milliseconds timeout);

}  // namespace zuva::test
