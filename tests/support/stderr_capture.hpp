// Sends this process's standard error, where the program logs, to a file of its own while alive,
// so that a test can read what was logged. Other threads may log meanwhile; the capture itself is
// made, read and destroyed on the test's thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zuva::test {

class StderrCapture {
 public:
  StderrCapture();  // throws when standard error cannot be redirected
  // Puts standard error back (unless finish did) and removes the file. When the running test has
  // failed, the captured text is copied to the real standard error, so that its log is not lost.
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // The file that receives standard error, for waits on it.
  const std::string& path() const { return _path; }
  // Everything written so far.
  std::string text() const;
  // Puts standard error back now and returns everything written.
  std::string finish();
  // The message parts (after "[LEVEL] ") of the lines that contain needle, in order.
  std::vector<std::string> lines_with(const std::string& needle) const;
  std::size_t count(const std::string& needle) const;

 private:
  void _restore();
  std::string _path;
  int _saved_stderr = -1;
};

}  // namespace zuva::test
