/*
 * Runs one io_context per thread and hands them out in turn; finish() drops the work guards, then
 * joins.
 */
#include "relay/worker_threads.hpp"

#include <exception>

#include "shared/log.hpp"

namespace zuva {

WorkerThreads::WorkerThreads(boost::asio::io_context& main, std::size_t count) : _main(main) {
  for (std::size_t i = 0; count > 1 && i < count; ++i) {
    auto& io = *_contexts.emplace_back(std::make_unique<boost::asio::io_context>(1));
    // Without a guard run() would return at once, since the context has no work yet.
    _guards.emplace_back(io.get_executor());
    _threads.emplace_back([&io] {
      try {
        io.run();
      } catch (const std::exception& e) {
        log_error("Relay thread failed: %s", e.what());
        std::terminate();
      }
    });
  }
}

WorkerThreads::~WorkerThreads() { finish(); }

boost::asio::io_context& WorkerThreads::next() {
  // A count of 1 started no threads, so connections share the main context.
  if (_contexts.empty()) return _main;
  return *_contexts[_next++ % _contexts.size()];
}

void WorkerThreads::finish() {
  for (auto& guard : _guards) guard.reset();
  for (auto& thread : _threads) {
    // Already joined threads are skipped, so the destructor can follow an explicit finish().
    if (thread.joinable()) thread.join();
  }
}

}  // namespace zuva
