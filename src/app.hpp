// The session controller. Built on the GUI thread, which it keeps; the network thread it starts
// runs the connection, the handlers, the capture loop and the clipboard watcher. Fields that both
// threads touch are guarded by _controller_lock, never held across a Tk call or a network wait.
#pragma once

#include <atomic>
#include <functional>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/object.hpp>

#include "shared/monitor.hpp"
#include "client/gui/main_window.hpp"
#include "client/network/reconnect.hpp"
#include "client/network/task.hpp"
#include "permission_grants.hpp"
#include "shared/models.hpp"

namespace zuva {

class ClipboardSync;
class InputHandler;
class ScreenCapture;
class ViewerWindow;

// Timings of the controller; the defaults are the product's, tests shrink them.
struct AppSettings {
  int connect_attempts = 5;
  std::chrono::milliseconds connect_retry_wait{3000};
  std::chrono::milliseconds frame_sent_wait{33};
  std::chrono::milliseconds unchanged_screen_wait{100};
  ReconnectSettings reconnect{};
  MainWindowSettings main_window{};
};

class App {
 public:
  explicit App(std::string server_url, AppSettings settings = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts the network thread and the start-up connection, then runs the GUI loop until the main
  // window is closed.
  void run();

  MainWindow& main_window() { return _main_window; }

 private:
  using Handler = boost::asio::awaitable<void> (App::*)(const ControlMessage&);

  // Entry and threads
  void _run_async_loop();
  void _schedule_async(boost::asio::awaitable<void> work);
  // Runs a plain step on the network thread.
  void _submit(std::function<void()> step);
  // Sends on the connection that is current when the send runs; dropped while there is none.
  void _send(ControlMessage message);
  void _post(std::function<void()> callback) { _main_window.schedule(std::move(callback)); }
  void _post_status(std::string text);
  static std::map<MessageType, Handler> _dispatch_table();

  // Start-up connection and routing
  boost::asio::awaitable<void> _connect();
  void _on_connected(const std::shared_ptr<Connection>& connection);
  boost::asio::awaitable<void> _on_control_message(ControlMessage message);
  void _on_frame(FrameMessage frame);
  boost::asio::awaitable<void> _handle_assign_id(const ControlMessage& message);
  boost::asio::awaitable<void> _handle_error(const ControlMessage& message);

  // Session requests and stop
  void _request_connect(std::string target_id);
  void _request_disconnect();
  boost::asio::awaitable<void> _handle_session_rejected(const ControlMessage& message);
  boost::asio::awaitable<void> _handle_disconnect(const ControlMessage& message);
  void _stop_session();

  // Host session
  void _start_host_session(const std::string& partner_id);
  void _start_capture_loop();
  boost::asio::awaitable<void> _capture_loop();
  boost::asio::awaitable<void> _handle_select_monitor(const ControlMessage& message);
  boost::asio::awaitable<void> _handle_input_event(const ControlMessage& message);

  // Viewer session
  void _start_viewer_session(const std::string& partner_id);
  boost::asio::awaitable<void> _handle_monitor_list(const ControlMessage& message);
  void _apply_monitor_info(const std::vector<MonitorRecord>& monitors);
  void _on_monitor_selected(int index);
  void _send_input(boost::json::object event);
  void _create_viewer_window();

  // Clipboard exchange
  void _start_clipboard();
  void _start_clipboard_loop();
  void _on_clipboard_change(const std::string& text);
  boost::asio::awaitable<void> _handle_clipboard_update(const ControlMessage& message);

  // Session start and resume
  boost::asio::awaitable<void> _handle_incoming_request(const ControlMessage& message);
  boost::asio::awaitable<void> _handle_session_started(const ControlMessage& message);
  boost::asio::awaitable<void> _handle_reconnect_accepted(const ControlMessage& message);
  void _ask_permission(const std::string& viewer_id);
  boost::asio::awaitable<void> _answer_request(std::string viewer_id, bool accepted);

  std::optional<std::string> _current_role();
  void _set_role(std::optional<std::string> role);

  const std::string _server_url;
  const AppSettings _settings;
  std::unique_ptr<boost::asio::io_context> _loop;
  // Keeps the loop running while it has nothing to do.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> _loop_guard;
  std::unique_ptr<ReconnectManager> _reconnect_mgr;
  // Set once the first connection exists; the GUI thread reads it instead of the manager.
  std::atomic<bool> _has_connection{false};
  std::optional<std::string> _client_id;
  const std::map<MessageType, Handler> _dispatch;

  // Guarded by _controller_lock.
  std::mutex _controller_lock;
  std::optional<std::string> _role;
  bool _viewer_window_exists = false;
  std::vector<MonitorRecord> _cached_monitors;
  // The newest frame of a started viewer session whose window does not exist yet.
  bool _viewer_session_started = false;
  std::optional<FrameMessage> _held_frame;

  // Network thread only.
  std::unique_ptr<ScreenCapture> _screen_capture;
  std::unique_ptr<InputHandler> _input_handler;
  std::shared_ptr<ClipboardSync> _clipboard_sync;
  Task _capture_task;
  Task _clipboard_task;
  PermissionGrants _permission_grants;

  // GUI thread only.
  std::unique_ptr<ViewerWindow> _viewer_window;
  std::vector<std::unique_ptr<ViewerWindow>> _replaced_viewer_windows;
  // Last: built after every other field, so its welcome screen starts as the App is complete.
  MainWindow _main_window;
};

}  // namespace zuva
