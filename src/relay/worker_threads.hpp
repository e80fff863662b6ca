// The threads that serve the relay's connections. With one, that is the main thread, where the hub
// is; with more, each runs an io_context of its own and the main thread keeps only the hub (and
// accepting), so that the hub never waits behind a connection's work. Made, used and finished on
// the main thread.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace zuva {

class WorkerThreads {
 public:
  // count: threads serving connections (at least 1). The threads start at once.
  WorkerThreads(boost::asio::io_context& main, std::size_t count);
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Where the next connection runs: the threads in turn.
  boost::asio::io_context& next();
  // Lets every thread end once its connections have ended, and waits for that.
  void finish();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  boost::asio::io_context& _main;
  std::vector<std::unique_ptr<boost::asio::io_context>> _contexts;
  std::vector<Guard> _guards;
  std::vector<std::thread> _threads;
  std::size_t _next = 0;
};

}  // namespace zuva
