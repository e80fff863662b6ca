// The Windows computer of a Wine test: a Wine prefix shared by the programs the test starts on one
// display (the client, the recording window), and the Windows client of the cross build, unpacked
// from its zip into a folder. Test thread only; the desktop outlives the programs started in it.
#pragma once

#include <string>
#include <vector>

#include "e2e_world.hpp"

namespace zuva::test {

class WineDesktop {
 public:
  // A fresh prefix, made by the first program started in it; boots Wine's prefix template first
  // when there is none yet.
  WineDesktop();
  // Ends every program still running in the prefix and removes it.
  ~WineDesktop();
  WineDesktop(const WineDesktop&) = delete;
  WineDesktop& operator=(const WineDesktop&) = delete;

  // The command that runs the Windows program under Wine in this prefix, on the display named by
  // the DISPLAY it is started with.
  std::vector<std::string> command(const std::string& program) const;
  // The recording window's command (see input_recorder_win.cpp).
  std::vector<std::string> recorder() const;
  // A computer of the end-to-end world whose client is the Windows one, run in this prefix.
  E2eSetup client(const std::string& screen) const;
  // Unpacks the zip into `dir` with the client beside zuva-remote.exe (so that it finds the DLLs
  // and Tcl/Tk's libraries as that does) and `dir`/server.crt there; returns the client's path.
  static std::string install(const std::string& dir);

 private:
  std::string _dir;
};

}  // namespace zuva::test
