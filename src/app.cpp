/*
 * Runs the App's two threads and the ways between them. run() keeps the calling thread for the
 * window and gives a detached one the io_context. _schedule_async() puts coroutines on that loop,
 * _submit() and _send() build on it, and _post_status() goes the other way. The loop is made in
 * run(), so nothing may be scheduled earlier.
 */
#include "app.hpp"

#include <exception>
#include <thread>

#include <boost/asio/co_spawn.hpp>

#include "client/platform_errors.hpp"
#include "shared/log.hpp"

namespace zuva {

App::App(std::string server_url, AppSettings settings)
    : _server_url(std::move(server_url)),
      _settings(std::move(settings)),
      _dispatch(_dispatch_table()),
      _main_window([this](std::string target_id) { _request_connect(std::move(target_id)); },
                   [this] { _request_disconnect(); }, _settings.main_window) {
  // After Tk has opened its display, so that errors on Tk's connection still reach Tk.
  install_platform_error_handler();
}

App::~App() = default;

void App::run() {
  _loop = std::make_unique<boost::asio::io_context>();
  _loop_guard.emplace(boost::asio::make_work_guard(*_loop));
  // Never joined: the process ends while this thread still runs its loop.
  std::thread([this] { _run_async_loop(); }).detach();
  _schedule_async(_connect());
  _main_window.run();
  _hand_over_clipboard();
}

void App::_run_async_loop() { _loop->run(); }

void App::_schedule_async(boost::asio::awaitable<void> work) {
  // A task's exception arrives here as an argument and goes no further, so one failed task is
  // logged and the loop carries on with the others.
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

void App::_submit(std::function<void()> step) {
  // The step is passed as a parameter, not captured: parameters live in the coroutine's frame,
  // while the lambda object is gone before the coroutine first runs.
  _schedule_async([](std::function<void()> run) -> boost::asio::awaitable<void> {
    run();
    co_return;
  }(std::move(step)));
}

void App::_send(ControlMessage message) {
  _schedule_async([](App* app, ControlMessage m) -> boost::asio::awaitable<void> {
    if (!app->_reconnect_mgr) co_return;
    if (auto connection = app->_reconnect_mgr->connection()) co_await app->_send_on(*connection, std::move(m));
  }(this, std::move(message)));
}

void App::_post_status(std::string text) {
  _post([this, text = std::move(text)] { _main_window.set_status(text); });
}

// Returns a copy taken under the lock; the other thread may change the role before the caller acts
// on it.
std::optional<App::Role> App::_current_role() {
  std::lock_guard lock(_controller_lock);
  return _role;
}

void App::_set_role(std::optional<Role> role) {
  std::lock_guard lock(_controller_lock);
  _role = role;
}

}  // namespace zuva
