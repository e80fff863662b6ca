// Child processes for tests: run a command to completion, or keep one running in the background.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace zuva::test {

struct CommandResult {
  int exit_code = -1;
  std::string output;  // stdout only
};

// Runs argv[0] (looked up in PATH) with optional stdin text; waits for it to exit.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input = {});

// A background process, killed (SIGTERM, then SIGKILL) and reaped when destroyed, and sent SIGTERM
// when the thread that started it ends (so start it from the main thread).
class ChildProcess {
 public:
  // stderr_path: where the child's stderr goes ("" = inherit). The child keeps no descriptor of
  // ours but stdin/stdout/stderr and, when pass_fd is given, that one as its descriptor 3.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& stderr_path = {},
                        const std::vector<std::string>& extra_env = {}, int pass_fd = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return _pid; }
  bool running();
  // Sends the signal and waits up to timeout_ms for the exit; returns the exit status or -1.
  int stop(int signal_number, int timeout_ms = 5000);

 private:
  pid_t _pid = -1;
  int _status = -1;
  bool _reaped = false;
};

}  // namespace zuva::test
