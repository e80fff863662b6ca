#include "network_test_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

namespace zuva::test {

ClientLoop::ClientLoop() : _work(boost::asio::make_work_guard(_io)) {}

boost::asio::any_io_executor ClientLoop::executor() { return _io.get_executor(); }

bool ClientLoop::run_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    _io.run_one_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ClientLoop::run_for(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) _io.run_one_until(deadline);
}

std::exception_ptr ClientLoop::run(boost::asio::awaitable<void> work, std::chrono::milliseconds timeout) {
  bool finished = false;
  std::exception_ptr failure;
  boost::asio::co_spawn(_io, std::move(work), [&](std::exception_ptr e) {
    finished = true;
    failure = e;
  });
  if (!run_until([&] { return finished; }, timeout)) {
    ADD_FAILURE() << "coroutine did not finish in time";
    // The handler refers to locals of this frame: keep running until it has been called.
    run_until([&] { return finished; }, std::chrono::minutes(1));
  }
  return failure;
}

LogCapture::LogCapture() {
  _path = (std::filesystem::temp_directory_path() / "zuva-network-log-XXXXXX").string();
  const int created = mkstemp(_path.data());
  if (created < 0) throw std::runtime_error("mkstemp failed");
  ::close(created);
  // Opened again through stdio, in binary mode: mingw's mkstemp keeps the file from being read
  // while it is open, and a text-mode file would get "\r\n" line ends.
  std::FILE* file = std::fopen(_path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot open " + _path);
  std::fflush(stderr);
  _saved_stderr = dup(STDERR_FILENO);
  dup2(fileno(file), STDERR_FILENO);
  std::fclose(file);
}

LogCapture::~LogCapture() {
  std::fflush(stderr);
  dup2(_saved_stderr, STDERR_FILENO);
  ::close(_saved_stderr);
  // Shown when the test fails, so the log of a failure is not lost.
  if (::testing::Test::HasFailure()) std::fprintf(stderr, "--- captured log ---\n%s---\n", text().c_str());
  unlink(_path.c_str());
}

std::string LogCapture::text() const {
  std::ifstream in(_path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> LogCapture::lines_with(const std::string& needle) const {
  std::vector<std::string> found;
  std::istringstream lines(text());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(needle) == std::string::npos) continue;
    const std::size_t level_end = line.find("] ");
    found.push_back(level_end == std::string::npos ? line : line.substr(level_end + 2));
  }
  return found;
}

std::size_t LogCapture::count(const std::string& needle) const { return lines_with(needle).size(); }

std::string describe(const std::exception_ptr& failure) {
  if (!failure) return "success";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

ConnectionProbe::ConnectionProbe(ClientLoop& loop, const std::string& url, ConnectionSettings settings)
    : loop(loop), connection(std::make_shared<Connection>(loop.executor(), url, std::move(settings))) {
  connection->set_on_control([this](ControlMessage message) -> boost::asio::awaitable<void> {
    controls.push_back(std::move(message));
    co_return;
  });
  connection->set_on_frame([this](FrameMessage frame) { frames.push_back(std::move(frame)); });
  connection->set_on_disconnect([this] { ++disconnects; });
}

std::exception_ptr ConnectionProbe::connect() { return loop.run(connection->connect()); }

void ConnectionProbe::listen() { listen_task = Task::spawn(loop.executor(), connection->listen()); }

}  // namespace zuva::test
