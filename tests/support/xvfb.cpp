/*
 * Starts an Xvfb server as a child process and learns its display number through a pipe. The
 * constructor blocks until the server has written the number, which becomes the name the other
 * methods use. The server lives as long as the child process object held here.
 */
#include "support/xvfb.hpp"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/process.hpp"

namespace zuva::test {

XvfbDisplay::XvfbDisplay(const std::string& screen, const std::vector<std::string>& options) {
  if (run_command({"sh", "-c", "command -v Xvfb"}).exit_code != 0) {
    throw std::runtime_error("Xvfb is not installed: display tests cannot run");
  }
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> command{"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", screen};
  command.insert(command.end(), options.begin(), options.end());
  _server = std::make_unique<ChildProcess>(command, "/dev/null", std::vector<std::string>{}, fds[1]);
  // With our copy of the write end open, a server that dies early would give no end of file, and
  // the loop would wait out its timeout.
  close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  // The 20 seconds apply to each byte, not the whole number; "12\n" gives ":12".
  while (poll(&pfd, 1, 20000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  _name = ":" + number;
}

XvfbDisplay::~XvfbDisplay() = default;

pid_t XvfbDisplay::pid() const { return _server->pid(); }

void XvfbDisplay::make_default() const { setenv("DISPLAY", _name.c_str(), 1); }

void XvfbDisplay::add_two_monitors() const {
  const int left = run_command({"xrandr", "-d", _name, "--setmonitor", "L", "1920/508x1080/286+0+0", "screen"}).exit_code;
  const int right = run_command({"xrandr", "-d", _name, "--setmonitor", "R", "1920/508x1080/286+1920+0", "none"}).exit_code;
  if (left != 0 || right != 0) throw std::runtime_error("xrandr --setmonitor failed");
}

}  // namespace zuva::test
