/*
 * Points descriptor 2 at a temporary file, so that output through stdio or straight to the
 * descriptor lands there, and reads it back by name. A duplicate of the old descriptor is held
 * until finish or the destructor restores it. Queries reread the whole file on each call.
 */
#include "support/stderr_capture.hpp"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/log_file.hpp"

namespace zuva::test {

StderrCapture::StderrCapture() {
  std::string pattern = ::testing::TempDir() + "zuva-stderr-XXXXXX";
  const int created = mkstemp(pattern.data());
  if (created < 0) throw std::runtime_error("cannot create a file for standard error in " + ::testing::TempDir());
  ::close(created);
  _path = pattern;
  // Opened again through stdio, in binary mode: mingw's mkstemp keeps the file from being read
  // while it is open, and a text-mode file would get "\r\n" line ends.
  std::FILE* file = std::fopen(_path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot open " + _path);
  // Text buffered before the switch belongs to the old standard error; unflushed, it would end up
  // in the capture.
  std::fflush(stderr);
  _saved_stderr = dup(STDERR_FILENO);
  if (_saved_stderr < 0 || dup2(fileno(file), STDERR_FILENO) < 0) {
    std::fclose(file);
    throw std::runtime_error("cannot redirect standard error to " + _path);
  }
  std::fclose(file);
}

StderrCapture::~StderrCapture() {
  // Restored first, so that the report below reaches the real standard error; the file goes last
  // because text() still reads it.
  _restore();
  if (::testing::Test::HasFailure()) std::fprintf(stderr, "--- captured log ---\n%s---\n", text().c_str());
  unlink(_path.c_str());
}

void StderrCapture::_restore() {
  if (_saved_stderr < 0) return;
  std::fflush(stderr);
  dup2(_saved_stderr, STDERR_FILENO);
  ::close(_saved_stderr);
  _saved_stderr = -1;
}

std::string StderrCapture::text() const {
  std::fflush(stderr);
  return read_file(_path);
}

std::string StderrCapture::finish() {
  _restore();
  return read_file(_path);
}

std::vector<std::string> StderrCapture::lines_with(const std::string& needle) const {
  std::vector<std::string> found;
  std::istringstream lines(text());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(needle) == std::string::npos) continue;
    // In "[INFO] ready" the "] " is at 5, so the message starts at 7; a line without it is kept
    // whole.
    const std::size_t level_end = line.find("] ");
    found.push_back(level_end == std::string::npos ? line : line.substr(level_end + 2));
  }
  return found;
}

std::size_t StderrCapture::count(const std::string& needle) const { return lines_with(needle).size(); }

}  // namespace zuva::test
