#include "app.hpp"

#include <exception>
#include <thread>

#include <boost/asio/co_spawn.hpp>

#include "shared/log.hpp"

namespace zuva {

App::App(std::string server_url, MainWindowSettings window_settings)
    : _server_url(std::move(server_url)),
      _main_window([this](std::string target_id) { _request_connect(std::move(target_id)); },
                   [this] { _request_disconnect(); }, window_settings) {}

void App::run() {
  _loop = std::make_unique<boost::asio::io_context>();
  _loop_guard.emplace(boost::asio::make_work_guard(*_loop));
  // Never joined: the process ends while this thread still runs its loop.
  std::thread([this] { _run_async_loop(); }).detach();
  _schedule_async(_connect());
  _main_window.run();
}

void App::_run_async_loop() { _loop->run(); }

void App::_schedule_async(boost::asio::awaitable<void> work) {
  boost::asio::co_spawn(*_loop, std::move(work), [](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      log_error("Network task failed: %s", e.what());
    } catch (...) {
      log_error("Network task failed with an unknown exception");
    }
  });
}

// The start-up connection arrives with the routing; until then the loop stays idle.
boost::asio::awaitable<void> App::_connect() { co_return; }

// Session requests arrive with the session handling.
void App::_request_connect(std::string) {}
void App::_request_disconnect() {}

}  // namespace zuva
