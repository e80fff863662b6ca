// The session controller: owns the main window and the network thread's event loop. Built and run
// on the GUI thread; `_schedule_async` may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "client/gui/main_window.hpp"

namespace zuva {

class App {
 public:
  // Builds the main window; its welcome screen counts its three seconds from here.
  explicit App(std::string server_url, MainWindowSettings window_settings = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts the network thread, submits the start-up connection and runs the GUI loop until the
  // main window is closed. The network thread is left running; the caller ends the process.
  void run();

 private:
  void _run_async_loop();
  // Submits work to the network thread's event loop; nobody waits for it. Any thread.
  void _schedule_async(boost::asio::awaitable<void> work);
  boost::asio::awaitable<void> _connect();
  void _request_connect(std::string target_id);
  void _request_disconnect();

  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  std::string _server_url;
  std::unique_ptr<boost::asio::io_context> _loop;
  std::optional<WorkGuard> _loop_guard;  // keeps the loop running while it has nothing to do
  std::optional<std::string> _client_id;
  // Guarded by _controller_lock, which is never held across a Tk call or a network wait.
  std::mutex _controller_lock;
  std::optional<std::string> _role;
  bool _viewer_window_open = false;
  MainWindow _main_window;
};

}  // namespace zuva
