// A private Xvfb display for one test program: started on a free display number (-displayfd),
// ready when the constructor returns, killed when destroyed. A missing Xvfb is a failure, never
// a skip, so a run can never pass without its display tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zuva::test {

class ChildProcess;

class XvfbDisplay {
 public:
  // screen: WIDTHxHEIGHTxDEPTH of screen 0; options go to the server as they are (for example
  // "-extension", "MIT-SHM" for a server without shared memory, as a remote one is).
  explicit XvfbDisplay(const std::string& screen = "1920x1080x24", const std::vector<std::string>& options = {});
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":N"
  const std::string& name() const { return _name; }
  // The server's process, for benchmarks that measure its CPU time.
  pid_t pid() const;
  // Makes this display the process's DISPLAY, for code that opens the default display.
  void make_default() const;
  // Splits a 3840x1080 screen into two RandR monitors of 1920x1080, L at +0+0 and R at +1920+0.
  void add_two_monitors() const;

 private:
  std::string _name;
  std::unique_ptr<ChildProcess> _server;
};

}  // namespace zuva::test
