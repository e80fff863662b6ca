/*
 * Starts the relay with its stderr in a temporary log file, and uses that log both to learn when
 * it listens and to let tests wait for messages. The constructor returns once the port is known.
 * The file has no name from then on, so the descriptor is the way to read it and stays open as
 * long as the object lives.
 */
#include "support/relay_process.hpp"

#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

#include "support/ports.hpp"
#include "support/waiting.hpp"

namespace zuva::test {

std::string relay_binary() { return ZUVA_RELAY_BINARY; }

std::size_t count_occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Matches do not overlap: "aa" is counted once in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

RelayProcess::RelayProcess(const std::vector<std::string>& args, unsigned short port,
                           std::chrono::milliseconds start_timeout) {
  char path[] = "/tmp/zuva-relay-test-XXXXXX";
  _log_fd = mkstemp(path);
  if (_log_fd < 0) throw std::runtime_error("cannot create the relay's log file");
  std::vector<std::string> argv = {relay_binary(), "--listen", "127.0.0.1:" + std::to_string(port)};
  argv.insert(argv.end(), args.begin(), args.end());
  _process = std::make_unique<ChildProcess>(argv, path);
  // Read through the descriptor only: nothing is left in /tmp by tests that end with std::_Exit.
  ::unlink(path);
  const std::string marker = "Relay listening on 127.0.0.1:";
  const bool listening = eventually(
      [&] {
        const std::string text = log();
        // A fixed port is known to be ready once it accepts a connection, whatever the log says;
        // port 0 has to wait for the log line.
        if (port != 0 && port_answers(port)) {
          _port = port;
          return true;
        }
        if (const auto at = text.find(marker); at != std::string::npos) {
          _port = static_cast<unsigned short>(std::stoi(text.substr(at + marker.size())));
          return true;
        }
        if (!_process->running()) throw std::runtime_error("zuva-relay exited at start: " + text);
        return false;
      },
      start_timeout);
  if (!listening) throw std::runtime_error("zuva-relay did not start listening: " + log());
}

RelayProcess::~RelayProcess() {
  _process.reset();
  ::close(_log_fd);
}

std::string RelayProcess::log() const {
  std::string text;
  char buffer[65536];
  // pread takes its own offset and leaves the descriptor's alone, so each call returns the log
  // from its first byte.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(_log_fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

bool RelayProcess::wait_for_log(const std::string& text, std::chrono::milliseconds timeout, std::size_t count) const {
  return eventually([&] { return count_occurrences(log(), text) >= count; }, timeout);
}

}  // namespace zuva::test
