// Start-up connection, the dispatch table and the two handlers outside sessions.
#include <algorithm>
#include <exception>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app.hpp"
#include "client/network/error_text.hpp"
#include "payload.hpp"
#include "shared/log.hpp"
#include "shared/log_text.hpp"

namespace zuva {

// Brings up the relay connection and steers what arrives on it to the methods that act on it.
// _connect wires the connection's callbacks to this class and tries until a connection stands.
// Control messages that come in the clear pass _on_control_message, which drops those a sealed
// session must not accept, and then _dispatch_control, which looks up the handler by type.
// Messages opened by _on_sealed enter at _dispatch_control directly, past that check. Frames and
// region updates get the same check and go to the viewer.
std::map<MessageType, App::Handler> App::_dispatch_table() {
  return {
      {MessageType::ASSIGN_ID, &App::_handle_assign_id},
      {MessageType::SERVER_ERROR, &App::_handle_error},
      {MessageType::SESSION_REJECTED, &App::_handle_session_rejected},
      {MessageType::DISCONNECT, &App::_handle_disconnect},
      {MessageType::INPUT_EVENT, &App::_handle_input_event},
      {MessageType::SELECT_MONITOR, &App::_handle_select_monitor},
      {MessageType::FRAME_ACK, &App::_handle_frame_ack},
      {MessageType::MONITOR_LIST, &App::_handle_monitor_list},
      {MessageType::CLIPBOARD_UPDATE, &App::_handle_clipboard_update},
      {MessageType::CONNECT_REQUEST, &App::_handle_incoming_request},
      {MessageType::SESSION_STARTED, &App::_handle_session_started},
      {MessageType::RECONNECT_ACCEPTED, &App::_handle_reconnect_accepted},
      {MessageType::PARTNER_AWAY, &App::_handle_partner_away},
      {MessageType::PARTNER_BACK, &App::_handle_partner_back},
      {MessageType::REQUEST_CANCELLED, &App::_handle_request_cancelled},
  };
}

// Returns only once a connect() succeeds; a failure is logged and leads to another try.
boost::asio::awaitable<void> App::_connect() {
  _reconnect_mgr = std::make_unique<ReconnectManager>(
      _loop->get_executor(), _server_url,
      [this](ControlMessage message) { return _on_control_message(std::move(message)); },
      [this](FrameMessage frame) { _on_frame(std::move(frame)); },
      [this](const std::shared_ptr<Connection>& connection) { _on_connected(connection); },
      [this] { _on_link_lost(); }, _settings.reconnect);
  // These callbacks are set before the first connect(), so they are in place when a connection
  // delivers its first data.
  _reconnect_mgr->set_on_region_update([this](std::span<const std::uint8_t> bytes) { _on_region_update(bytes); });
  _reconnect_mgr->set_on_sealed([this](std::span<const std::uint8_t> carrier) { return _on_sealed(carrier); });
  _reconnect_mgr->set_on_round_trip(
      [this](std::chrono::steady_clock::duration round_trip) { _viewer.receive_round_trip(round_trip); });

  const int attempts = _settings.connect_attempts;
  const ReconnectSettings& back_off = _settings.reconnect;
  auto delay = back_off.initial_delay;
  for (int n = 1;; ++n) {
    // With 5 attempts configured the status reads 3/5 on the third try and plain 6 on the sixth,
    // as the later tries have no upper count.
    _post_status("Povezivanje... (pokušaj " + std::to_string(n) + (n <= attempts ? "/" + std::to_string(attempts) : "") +
                 ")");
    try {
      co_await _reconnect_mgr->connect();
      co_return;
    } catch (...) {
      // C++ allows no co_await inside a catch block, so the handler only logs and the waiting
      // follows below it.
      log_warning("Connection attempt %d failed: %s", n, error_text(std::current_exception()).c_str());
    }
    // With 5 attempts, failures 1 to 4 wait the fixed connect_retry_wait; the fifth shows the
    // error, once, and starts the growing delays.
    if (n < attempts) {
      boost::asio::steady_timer wait(_loop->get_executor(), _settings.connect_retry_wait);
      co_await wait.async_wait(boost::asio::use_awaitable);
      continue;
    }
    // The relay may come back at any time: on with the back-off of a lost connection, until the
    // window is closed.
    if (n == attempts) _post([this] { _main_window.show_error("Ne mogu da se povežem na server."); });
    co_await _count_down_to_retry(delay);
    // Grows after the wait, so the first one lasts initial_delay: 1 s, multiplier 2 and a cap of 5
    // s would give 1, 2, 4, 5, 5.
    delay = std::min(delay * back_off.multiplier, back_off.max_delay);
  }
}

boost::asio::awaitable<void> App::_count_down_to_retry(std::chrono::duration<double> delay) {
  using Clock = std::chrono::steady_clock;
  log_info("Connecting again in %.1fs...", delay.count());
  // A fixed end keeps late timer wake-ups from adding up over the countdown.
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
  boost::asio::steady_timer timer(_loop->get_executor());
  for (auto left = end - Clock::now(); left > Clock::duration::zero(); left = end - Clock::now()) {
    // Rounded up: with 2.3 s left it shows 3 and the timer fires at 2 s left. At 1 it fires at the
    // end itself, so 0 is never shown.
    const auto shown = std::chrono::ceil<std::chrono::seconds>(left);
    _post_status("Ne mogu da se povežem na server. Novi pokušaj za " + std::to_string(shown.count()) + " s");
    // Until the shown number changes.
    timer.expires_at(end - (shown - std::chrono::seconds(1)));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

void App::_on_connected(const std::shared_ptr<Connection>&) {
  // Until this is set, _request_connect, _request_disconnect and _send_input return without doing
  // anything.
  _has_connection = true;
  log_info("Connected callback fired");
}

boost::asio::awaitable<void> App::_on_control_message(ControlMessage message) {
  if (E2eSession::is_sealed_type(message.type) && _unsealed_refused(wire_string(message.type))) co_return;
  co_await _dispatch_control(std::move(message));
}

// Takes the message by value: handlers get a reference to it, which has to stay valid while they
// are suspended.
boost::asio::awaitable<void> App::_dispatch_control(ControlMessage message) {
  const auto row = _dispatch.find(message.type);
  // A type without a row in the table is ignored silently.
  if (row == _dispatch.end()) co_return;
  co_await (this->*(row->second))(message);
}

void App::_on_frame(FrameMessage frame) {
  if (!_unsealed_refused("frame")) _viewer.receive_frame(std::move(frame));
}

void App::_on_region_update(std::span<const std::uint8_t> bytes) {
  if (!_unsealed_refused("region update")) _viewer.receive_update(bytes);
}

boost::asio::awaitable<void> App::_handle_assign_id(const ControlMessage& message) {
  const std::string id = required_string(message.payload, "id");
  _client_id = id;
  // The id is captured by value, since the callback may run after this coroutine has finished.
  _post([this, id] { _main_window.set_id(id); });
  _post_status("Spreman");
  log_info("Assigned ID: %s", escape_for_log(id).c_str());
  co_return;
}

boost::asio::awaitable<void> App::_handle_error(const ControlMessage& message) {
  const std::string text = optional_string(message.payload, "message", "Nepoznata greška");
  _post([this, text] { _main_window.show_error(text); });
  _post_status("Spreman");
  co_return;
}

}  // namespace zuva
