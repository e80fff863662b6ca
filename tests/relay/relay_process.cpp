/*
 * Runs the relay binary as a child process that logs to a file of its own, and lets tests wait for
 * text in that log. The constructor returns only once the relay can be reached, and throws if it
 * exits or takes longer than 5 seconds.
 */
#include "relay/relay_process.hpp"

#include "support/ports.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace zuva::test {

std::string relay_binary() { return ZUVA_RELAY_BINARY; }

// Matches do not overlap: "aa" is found twice in "aaaa". part must not be empty, or the search
// would never move on.
std::size_t count_occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

RelayProcess::RelayProcess(const std::vector<std::string>& args, unsigned short port) {
  static std::atomic<int> serial{0};
  // The process ID keeps parallel test programs apart, the serial number the relays within one.
  _log_path = "/tmp/zuva-relay-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".log";
  std::vector<std::string> argv = {relay_binary(), "--listen", "127.0.0.1:" + std::to_string(port)};
  argv.insert(argv.end(), args.begin(), args.end());
  _process = std::make_unique<ChildProcess>(argv, _log_path);
  const std::string marker = "Relay listening on 127.0.0.1:";
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = log();
    if (port != 0 && port_answers(port)) {
      _port = port;
      return;
    }
    // With port 0 the port is not known beforehand, so it is read from the log; stoi stops at the
    // first character after the digits.
    if (const auto at = text.find(marker); at != std::string::npos) {
      _port = static_cast<unsigned short>(std::stoi(text.substr(at + marker.size())));
      return;
    }
    if (!_process->running()) throw std::runtime_error("zuva-relay exited at start: " + text);
    std::this_thread::sleep_for(2ms);
  }
  throw std::runtime_error("zuva-relay did not start listening: " + log());
}

RelayProcess::~RelayProcess() {
  // Members are destroyed only after this body, so the process is let go by hand before its log is
  // removed.
  _process.reset();
  ::unlink(_log_path.c_str());
}

std::string RelayProcess::log() const {
  std::ifstream in(_log_path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts from the start of the log, so lines written before the call count too; to wait for a
// repeat, raise count.
bool RelayProcess::wait_for_log(const std::string& text, std::chrono::milliseconds timeout, std::size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (count_occurrences(log(), text) >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

}  // namespace zuva::test
