// Helpers for the network tests: a client io_context driven from the test thread, and a Connection
// whose callbacks record what they get, opened against a WsTestServer. Test thread only.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "client/network/connection.hpp"
#include "client/network/task.hpp"
#include "support/ws_test_server.hpp"

namespace zuva::test {

class ClientLoop {
 public:
  ClientLoop();
  boost::asio::any_io_executor executor();
  // Runs handlers until condition holds; returns false when timeout passes first.
  bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Runs handlers for the whole duration (for checks that something does not happen).
  void run_for(std::chrono::milliseconds duration);
  // Runs work to its end and returns its failure (nullptr on success); fails the test on a timeout.
  std::exception_ptr run(boost::asio::awaitable<void> work, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  boost::asio::io_context _io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> _work;
};

// Runs handlers until the server has completed `count` handshakes. It counts one once its answer is
// written, which the client may read first: a finished connect does not mean the server counted it.
bool run_until_handshakes(ClientLoop& loop, const WsTestServer& server, std::size_t count);

// Runs `connect` (which gives its failure, or nullptr), then handlers until the server has counted
// the connection it made.
::testing::AssertionResult opened(ClientLoop& loop, const WsTestServer& server,
                                  const std::function<std::exception_ptr()>& connect);

std::string describe(const std::exception_ptr& failure);
// A clipboard_update control message carrying the text.
ControlMessage clipboard(const std::string& text);

// A client test against a WsTestServer: the server and the client's loop, made before the test's body.
class ServedClientTest : public ::testing::Test {
 protected:
  WsTestServer server;
  ClientLoop loop;
};

// A Connection whose callbacks record what they get, with its read loop run as a Task.
struct ConnectionProbe {
  ConnectionProbe(ClientLoop& loop, const std::string& url, ConnectionSettings settings = {});
  std::exception_ptr connect();
  void listen();
  // Connects, starts the read loop and waits until the server has counted the connection.
  ::testing::AssertionResult open(const WsTestServer& server);

  ClientLoop& loop;
  std::shared_ptr<Connection> connection;
  std::vector<ControlMessage> controls;
  std::vector<FrameMessage> frames;
  std::vector<std::chrono::steady_clock::duration> round_trips;
  int disconnects = 0;
  Task listen_task;
};

}  // namespace zuva::test
