// The session controller. Built on the GUI thread, which it keeps; the network thread it starts
// runs the connection, the handlers and the session objects of src/session. The role, which both
// threads touch, is guarded by _controller_lock, never held across a Tk call or a network wait.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/object.hpp>

#include "client/clipboard/system_clipboard.hpp"
#include "client/gui/host_bar.hpp"
#include "client/gui/main_window.hpp"
#include "client/gui/permission_dialog.hpp"
#include "client/network/reconnect.hpp"
#include "permission_grants.hpp"
#include "session/clipboard_exchange.hpp"
#include "session/e2e_session.hpp"
#include "session/host_session.hpp"
#include "session/viewer_session.hpp"
#include "shared/models.hpp"

namespace zuva {

// Timings of the controller; the defaults are the product's, tests shrink them.
struct AppSettings {
  int connect_attempts = 5;
  std::chrono::milliseconds connect_retry_wait{3000};
  HostTimings host{};
  ReconnectSettings reconnect{};
  MainWindowSettings main_window{};
  PermissionDialogSettings permission{};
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
  // Five attempts, then on with the reconnect back-off until one succeeds.
  boost::asio::awaitable<void> _connect();
  // Waits the delay, the status counting the seconds down.
  boost::asio::awaitable<void> _count_down_to_retry(std::chrono::duration<double> delay);
  void _on_connected(const std::shared_ptr<Connection>& connection);
  // A message as it came from the relay; an unsealed one of a kind that travels sealed in this
  // session is dropped here.
  boost::asio::awaitable<void> _on_control_message(ControlMessage message);
  void _on_frame(FrameMessage frame);
  void _on_region_update(std::span<const std::uint8_t> bytes);
  // The handler of a message, unsealed or opened.
  boost::asio::awaitable<void> _dispatch_control(ControlMessage message);
  boost::asio::awaitable<void> _handle_assign_id(const ControlMessage& message);
  boost::asio::awaitable<void> _handle_error(const ControlMessage& message);

  // Session requests and stop
  void _request_connect(std::string target_id);
  void _request_disconnect();
  // The user's end of the session, on the network thread.
  void _end_session();
  boost::asio::awaitable<void> _handle_session_rejected(const ControlMessage& message);
  boost::asio::awaitable<void> _handle_disconnect(const ControlMessage& message);
  void _stop_session();

  // Host session
  void _start_host_session(const std::string& partner_id);
  // The extensions both partners and the relay announced, from session_started or reconnect_accepted.
  FeatureSet _shared_features(const ControlMessage& message);
  void _use_features(FeatureSet features);
  void _start_capture_loop();
  // The bar that says who controls this computer: laid out on the GUI thread, its area kept out
  // of the capture on the network thread, and only then shown.
  void _prepare_host_bar(const std::string& partner_id);
  void _cover_host_bar(ScreenRect area);
  boost::asio::awaitable<void> _handle_select_monitor(const ControlMessage& message);
  boost::asio::awaitable<void> _handle_input_event(const ControlMessage& message);
  boost::asio::awaitable<void> _handle_frame_ack(const ControlMessage& message);

  // Viewer session
  void _start_viewer_session(const std::string& partner_id);
  boost::asio::awaitable<void> _handle_monitor_list(const ControlMessage& message);
  void _send_input(boost::json::object event);
  ViewerCallbacks _viewer_callbacks();

  // Clipboard exchange
  void _start_clipboard();
  void _start_clipboard_loop();
  void _on_clipboard_change(const std::string& text);
  boost::asio::awaitable<void> _handle_clipboard_update(const ControlMessage& message);
  // GUI thread, once the main window is closed: waits while a clipboard manager takes our text.
  void _hand_over_clipboard();

  // Session start and resume
  boost::asio::awaitable<void> _handle_incoming_request(const ControlMessage& message);
  boost::asio::awaitable<void> _handle_session_started(const ControlMessage& message);
  boost::asio::awaitable<void> _handle_reconnect_accepted(const ControlMessage& message);
  // The dialog shows the code of `e2e` (nothing: the session would not be end-to-end encrypted).
  void _ask_permission(const std::string& viewer_id, std::shared_ptr<E2eSession> e2e, std::optional<std::string> code);
  void _answer_request(const std::string& viewer_id, bool accepted, std::shared_ptr<E2eSession> e2e);

  // End-to-end sealing (app_e2e.cpp), network thread
  bool _relay_speaks_e2e();
  // connect_request, with a new key pair's e2e_key while the relay speaks e2e.
  void _send_connect_request(const std::string& target_id);
  // The host's side of the attempt a connect_request asks for, when it carries a usable e2e_key.
  std::shared_ptr<E2eSession> _host_e2e_for(const ControlMessage& request);
  // Decides at session_started whether the new session is sealed, and shows it on the viewer.
  void _start_e2e(const ControlMessage& started, bool viewer, const std::string& partner_id, FeatureSet features);
  bool _sealing() const;
  // True, logged, when a message of this kind came unsealed in a sealed session.
  bool _unsealed_refused(std::string_view kind);
  boost::asio::awaitable<void> _on_sealed(std::span<const std::uint8_t> carrier);
  // Sealed when the message's type travels sealed in this session; queued at call time.
  boost::asio::awaitable<void> _send_on(Connection& connection, ControlMessage message);
  boost::asio::awaitable<void> _send_frame(FrameMessage frame);
  boost::asio::awaitable<void> _send_update(RegionUpdate update);
  // The size of the message on the wire, sealed or not.
  std::size_t _wire_size(const ControlMessage& message) const;

  // Presence: the partner's link, and this client's own
  boost::asio::awaitable<void> _handle_partner_away(const ControlMessage& message);
  boost::asio::awaitable<void> _handle_partner_back(const ControlMessage& message);
  boost::asio::awaitable<void> _handle_request_cancelled(const ControlMessage& message);
  void _on_link_lost();

  enum class Role { viewer, host };
  std::optional<Role> _current_role();
  void _set_role(std::optional<Role> role);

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
  std::optional<Role> _role;

  // Network thread only; present for the length of a session in that role.
  std::unique_ptr<HostSession> _host;
  std::unique_ptr<ClipboardExchange> _clipboard;
  // Network thread only; made for the first session and kept until the process ends, so that the
  // partner's text stays on the clipboard after its session.
  std::shared_ptr<SystemClipboard> _system_clipboard;
  PermissionGrants _permission_grants;
  std::optional<ScreenRect> _host_bar_area;  // while the host bar is on the screen
  // Network thread only. The end-to-end side of the viewer's attempt from its connect_request,
  // then of the running session in either role (kept across resumes); nothing while unsealed.
  std::shared_ptr<E2eSession> _e2e;
  // Network thread only. The host's side of the attempt the user accepted, until its session starts.
  struct E2eGrant {
    std::string viewer_id;
    std::shared_ptr<E2eSession> e2e;
  };
  E2eGrant _e2e_grant;
  // Network thread only. The partner of the running session.
  std::optional<std::string> _partner_id;
  // The user ended the session while the link was down; its token waits for the next link.
  bool _ended_during_loss = false;

  // Built after every other field but the viewer side, so its welcome screen starts as the App is complete.
  MainWindow _main_window;
  // Needs the main window's Tk; its own header says which thread calls what.
  ViewerSession _viewer{_main_window.tk(), _viewer_callbacks()};
  // GUI thread only; "Prekini" ends the session as "Prekini vezu" does.
  HostBar _host_bar{_main_window.tk(), [this] { _request_disconnect(); }};
  // GUI thread only, gone before the main window: the one permission dialog open, and the viewer
  // whose request it asks about.
  std::unique_ptr<PermissionDialog> _permission_dialog;
  std::string _permission_viewer_id;
};

}  // namespace zuva
