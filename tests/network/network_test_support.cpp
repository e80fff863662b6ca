/*
 * Drives client coroutines from the test thread: handlers on the client's io_context run only
 * while a ClientLoop method is pumping it. Coroutines are spawned onto that context and pumped
 * until a completion handler reports their result as an exception_ptr, with nullptr for success.
 * ConnectionProbe builds on this by recording callback data in its own fields, which tests read
 * between pumps.
 */
#include "network_test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "support/waiting.hpp"

namespace zuva::test {

// The work guard keeps the io_context from stopping when it has no handlers left, so later pumps
// can still wait for new work.
ClientLoop::ClientLoop() : _work(boost::asio::make_work_guard(_io)) {}

boost::asio::any_io_executor ClientLoop::executor() { return _io.get_executor(); }

bool ClientLoop::run_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  // Each step runs at most one handler and waits at most 5 ms for it, so a condition changed
  // outside this loop, such as a server count, is still rechecked.
  return eventually(condition, timeout, [this] { _io.run_one_for(std::chrono::milliseconds(5)); });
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
  // Work that ends late without an exception still returns nullptr, although the test has already
  // been marked as failed.
  if (!run_until([&] { return finished; }, timeout)) {
    ADD_FAILURE() << "coroutine did not finish in time";
    // The handler refers to locals of this frame: keep running until it has been called.
    run_until([&] { return finished; }, std::chrono::minutes(1));
  }
  return failure;
}

bool run_until_handshakes(ClientLoop& loop, const WsTestServer& server, std::size_t count) {
  // The match is exact: if the count is already past the wanted value, this waits until the
  // timeout and returns false.
  return loop.run_until([&] { return server.connection_count() == count; });
}

::testing::AssertionResult opened(ClientLoop& loop, const WsTestServer& server,
                                  const std::function<std::exception_ptr()>& connect) {
  // Taken before connecting, because the server may count the new connection while connect is
  // still running.
  const std::size_t before = server.connection_count();
  if (const auto failure = connect()) return ::testing::AssertionFailure() << "connect failed: " << describe(failure);
  if (!run_until_handshakes(loop, server, before + 1)) {
    return ::testing::AssertionFailure() << "the server did not count the connection";
  }
  return ::testing::AssertionSuccess();
}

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

ControlMessage clipboard(const std::string& text) {
  ControlMessage message;
  message.type = MessageType::CLIPBOARD_UPDATE;
  message.payload.as_object()["text"] = text;
  return message;
}

ConnectionProbe::ConnectionProbe(ClientLoop& loop, const std::string& url, ConnectionSettings settings)
    : loop(loop), connection(std::make_shared<Connection>(loop.executor(), url, std::move(settings))) {
  // The callbacks capture this, so the probe must stay at its address while they can run.
  connection->set_on_control([this](ControlMessage message) -> boost::asio::awaitable<void> {
    controls.push_back(std::move(message));
    co_return;
  });
  connection->set_on_frame([this](FrameMessage frame) { frames.push_back(std::move(frame)); });
  connection->set_on_disconnect([this] { ++disconnects; });
  connection->set_on_round_trip([this](std::chrono::steady_clock::duration d) { round_trips.push_back(d); });
}

std::exception_ptr ConnectionProbe::connect() { return loop.run(connection->connect()); }

void ConnectionProbe::listen() { listen_task = Task::spawn(loop.executor(), connection->listen()); }

::testing::AssertionResult ConnectionProbe::open(const WsTestServer& server) {
  return opened(loop, server, [this] {
    auto failure = connect();
    if (!failure) listen();
    return failure;
  });
}

}  // namespace zuva::test
