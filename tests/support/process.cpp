#include "support/process.hpp"

#include "support/waiting.hpp"

#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <linux/close_range.h>
#include <unistd.h>

extern char** environ;

namespace zuva::test {
namespace {

std::vector<char*> to_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, const std::string& input) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    close_range(3, ~0U, 0);
    auto args = to_argv(argv);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  std::thread writer([fd = in_pipe[1], &input] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  CommandResult result;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out_pipe[0]);
  writer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& stderr_path,
                           const std::vector<std::string>& extra_env, int pass_fd) {
  // Opened (and emptied) before the fork, so that whoever reads the file from now on never sees
  // what an earlier process left under the same name.
  const int err_fd = stderr_path.empty() ? -1 : open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (!stderr_path.empty() && err_fd < 0) throw std::runtime_error("cannot open " + stderr_path);
  _pid = fork();
  if (_pid < 0) {
    if (err_fd >= 0) close(err_fd);
    throw std::runtime_error("fork failed");
  }
  if (_pid == 0) {
    // A test that ends abruptly (a crash, std::_Exit) must not leave its servers behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    setpgid(0, 0);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    if (err_fd >= 0) dup2(err_fd, STDERR_FILENO);
    // The test's own sockets must not live on in the child: a proxy that cuts a connection
    // would otherwise leave it open through the child's copy.
    if (pass_fd >= 0) dup2(pass_fd, 3);
    close_range(pass_fd >= 0 ? 4 : 3, ~0U, 0);
    for (const auto& entry : extra_env) putenv(const_cast<char*>(entry.c_str()));
    auto args = to_argv(argv);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (err_fd >= 0) close(err_fd);
}

ChildProcess::~ChildProcess() {
  if (stop(SIGTERM, 3000) == -1 && !_reaped) stop(SIGKILL, 3000);
}

bool ChildProcess::running() {
  if (_reaped) return false;
  const pid_t r = waitpid(_pid, &_status, WNOHANG);
  if (r == _pid) _reaped = true;
  return !_reaped;
}

int ChildProcess::stop(int signal_number, int timeout_ms) {
  if (!running()) return _status;
  kill(_pid, signal_number);
  return eventually([this] { return !running(); }, std::chrono::milliseconds(timeout_ms)) ? _status : -1;
}

}  // namespace zuva::test
