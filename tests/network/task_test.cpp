/*
 * Checks how a spawned Task ends: cancelled inside five kinds of wait, run to its end, or stopped
 * by an exception that escapes the coroutine. The wait coroutines are built to hang, so a Task
 * that leaves one within the time bound was ended by its cancel. Apart from the empty-handle test,
 * the tests spawn on a ClientLoop, run it, then check done() and, where needed, flags or the
 * captured log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "client/network/task.hpp"
#include "network_test_support.hpp"

namespace zuva {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

asio::awaitable<void> long_sleep() {
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> raced_sleeps() {
  using namespace asio::experimental::awaitable_operators;
  // The operator runs both sleeps at once and ends when either finishes. Neither does here, so the
  // cancel has to reach both branches.
  co_await (long_sleep() || long_sleep());
}

// A connected pair of loopback sockets whose silent end neither reads nor writes (near and far are
// Windows macros).
struct SocketPair {
  explicit SocketPair(const asio::any_io_executor& ex) : ours(ex), silent(ex) {
    // Port 0 lets the system pick a free port. The blocking connect returns before accept()
    // because the kernel completes it through the listen queue; accepting first on this one thread
    // would block for good.
    tcp::acceptor acceptor(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    ours.connect(acceptor.local_endpoint());
    silent = acceptor.accept();
  }
  tcp::socket ours;
  tcp::socket silent;
};

asio::awaitable<void> read_from_silent_peer() {
  SocketPair pair(co_await asio::this_coro::executor);
  char byte;
  co_await asio::async_read(pair.ours, asio::buffer(&byte, 1), asio::use_awaitable);
}

asio::awaitable<void> write_to_peer_that_never_reads() {
  SocketPair pair(co_await asio::this_coro::executor);
  // 64 MiB is far more than loopback socket buffers hold by default, so the write stalls once they
  // are full.
  const std::vector<char> block(64 * 1024 * 1024);
  co_await asio::async_write(pair.ours, asio::buffer(block), asio::use_awaitable);
}

asio::awaitable<void> connect_to_full_backlog() {
  // A listener that never accepts and whose backlog is full drops further SYNs: the connect hangs.
  const auto ex = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), false);
  acceptor.listen(0);
  // On Linux a backlog of 0 still holds one finished connection; this one takes that place and is
  // never accepted.
  tcp::socket filler(ex);
  filler.connect(acceptor.local_endpoint());
  tcp::socket socket(ex);
  co_await socket.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
}

struct WaitCase {
  const char* name;
  asio::awaitable<void> (*wait)();
};

class TaskCancelTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(TaskCancelTest, CancelEndsTheWaitWithoutALogLine) {
  test::LogCapture log;
  test::ClientLoop loop;
  bool started = false;
  bool after = false;
  // State goes in as parameters, which live in the coroutine frame. Captures would belong to the
  // temporary lambda and be gone when the coroutine resumes.
  Task task = Task::spawn(loop.executor(), [](auto wait, bool& started, bool& after) -> asio::awaitable<void> {
    started = true;
    co_await wait();
    after = true;
  }(GetParam().wait, started, after));
  loop.run_for(50ms);
  ASSERT_TRUE(started);
  ASSERT_FALSE(task.done());
  task.cancel();
  EXPECT_TRUE(loop.run_until([&] { return task.done(); }, 5s));
  EXPECT_FALSE(after);
  EXPECT_EQ(log.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Waits, TaskCancelTest,
                         ::testing::Values(WaitCase{"timer", long_sleep}, WaitCase{"race", raced_sleeps},
                                           WaitCase{"read", read_from_silent_peer},
                                           WaitCase{"write", write_to_peer_that_never_reads},
                                           WaitCase{"connect", connect_to_full_backlog}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TaskTest, EmptyHandleIsDoneAndIgnoresCancel) {
  Task task;
  EXPECT_TRUE(task.done());
  task.cancel();
  EXPECT_TRUE(task.done());
}

TEST(TaskTest, RunsToItsEndAndBecomesDone) {
  test::ClientLoop loop;
  int steps = 0;
  Task task = Task::spawn(loop.executor(), [](int& steps) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
    ++steps;
    co_await timer.async_wait(asio::use_awaitable);
    ++steps;
  }(steps));
  EXPECT_TRUE(loop.run_until([&] { return task.done(); }));
  EXPECT_EQ(steps, 2);
}

TEST(TaskTest, CancelBeforeItFirstRunsStopsItAtItsFirstWait) {
  test::LogCapture log;
  test::ClientLoop loop;
  bool after = false;
  Task task = Task::spawn(loop.executor(), [](bool& after) -> asio::awaitable<void> {
    co_await long_sleep();
    after = true;
  }(after));
  // The loop has not run yet, so the request must be kept until the first wait. If it were lost,
  // the sleep would outlast the 5 s bound.
  task.cancel();
  EXPECT_TRUE(loop.run_until([&] { return task.done(); }, 5s));
  EXPECT_FALSE(after);
  EXPECT_EQ(log.text(), "");
}

TEST(TaskTest, CancelAfterTheEndIsHarmless) {
  test::ClientLoop loop;
  Task task = Task::spawn(loop.executor(), []() -> asio::awaitable<void> { co_return; }());
  ASSERT_TRUE(loop.run_until([&] { return task.done(); }));
  task.cancel();
  loop.run_for(10ms);
  EXPECT_TRUE(task.done());
}

TEST(TaskTest, AFailureThatEscapesIsLogged) {
  test::LogCapture log;
  test::ClientLoop loop;
  Task task = Task::spawn(loop.executor(), []() -> asio::awaitable<void> {
    // Some co_ keyword is needed to make this lambda a coroutine; without one the throw would
    // happen while the argument of spawn is evaluated.
    co_await asio::this_coro::executor;
    throw std::runtime_error("boom");
  }());
  ASSERT_TRUE(loop.run_until([&] { return task.done(); }));
  EXPECT_EQ(log.lines_with("Task failed"), std::vector<std::string>{"Task failed: boom"});
  EXPECT_NE(log.text().find("[WARNING] Task failed: boom"), std::string::npos);
}

}  // namespace
}  // namespace zuva
