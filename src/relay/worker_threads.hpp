// The relay's threads beyond the main one. Each runs an io_context of its own, on which the
// connections handed to it run; the main thread's io_context, where the hub is, takes its share
// of connections too. Made, used and finished on the main thread.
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
  // count: threads in all, the main thread's included (at least 1). The threads start at once.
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
