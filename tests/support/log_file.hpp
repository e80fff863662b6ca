// Reading a process's log file while it runs: wait for a line that matches, with a deadline.
#pragma once

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>

namespace zuva::test {

std::string read_file(const std::string& path);
// Waits until the file holds a line matching `pattern` (searched from the start each time);
// returns the first capture group (or the whole match), or nothing at the deadline.
std::optional<std::string> wait_for_log(const std::string& path, const std::regex& pattern,
                                        std::chrono::milliseconds timeout);
// Polls `done` every 20 ms until it is true or the deadline passes; returns its last value.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace zuva::test
