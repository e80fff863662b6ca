// The real zuva-relay binary as a child process on 127.0.0.1 with a port of its own choosing.
// One test thread only.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace zuva::test {

using namespace std::chrono_literals;

class RelayProcess {
 public:
  // Starts `zuva-relay --listen 127.0.0.1:<port> <args>` and waits until it listens (throws if not).
  // With port 0 the relay picks one and its log tells which. start_timeout: how long it may take.
  explicit RelayProcess(const std::vector<std::string>& args = {"--plain"}, unsigned short port = 0,
                        std::chrono::milliseconds start_timeout = 5s);
  ~RelayProcess();

  unsigned short port() const { return _port; }
  std::string log() const;
  // Polls the log until it holds text (count times); false at the deadline.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout = 5s, std::size_t count = 1) const;
  bool running() { return _process->running(); }
  // Sends the signal and waits for the exit; the exit status as waitpid reports it, or -1.
  int stop(int signal_number, int timeout_ms = 5000) { return _process->stop(signal_number, timeout_ms); }
  pid_t pid() const { return _process->pid(); }

 private:
  int _log_fd = -1;
  std::unique_ptr<ChildProcess> _process;
  unsigned short _port = 0;
};

std::string relay_binary();
std::size_t count_occurrences(const std::string& text, const std::string& part);

}  // namespace zuva::test
