/*
 * Keeps a client linked to its server by replacing a lost connection with a new one. connect makes
 * the first attempt, and _adopt publishes the connection and starts its read loop. When that loop
 * ends, the disconnect callback reaches _on_connection_lost, which can start a retry cycle that
 * leads back to _adopt. Callbacks, the measuring switch and the session token are kept here, so
 * they outlast any single connection.
 */
#include "client/network/reconnect.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/system/system_error.hpp>

#include "client/network/error_text.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

namespace asio = boost::asio;

asio::awaitable<bool> cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

ReconnectManager::ReconnectManager(asio::any_io_executor ex, std::string server_url, ControlCallback on_control,
                                   FrameCallback on_frame,
                                   std::function<void(std::shared_ptr<Connection>)> on_connected,
                                   std::function<void()> on_reconnecting, ReconnectSettings s)
    : _executor(std::move(ex)),
      _server_url(std::move(server_url)),
      _on_control(std::move(on_control)),
      _on_frame(std::move(on_frame)),
      _on_connected(std::move(on_connected)),
      _on_reconnecting(std::move(on_reconnecting)),
      _settings(std::move(s)) {}

void ReconnectManager::set_on_region_update(RegionUpdateCallback on_region_update) {
  _on_region_update = std::move(on_region_update);
  // Applied to the current connection at once; later ones get the stored copy in _make_connection.
  if (_connection) _connection->set_on_region_update(_on_region_update);
}

void ReconnectManager::set_on_sealed(SealedCallback on_sealed) {
  _on_sealed = std::move(on_sealed);
  if (_connection) _connection->set_on_sealed(_on_sealed);
}

void ReconnectManager::set_on_round_trip(RoundTripCallback on_round_trip) {
  _on_round_trip = std::move(on_round_trip);
  if (_connection) _connection->set_on_round_trip(_on_round_trip);
}

void ReconnectManager::measure_round_trip(bool on) {
  _measuring = on;
  if (_connection) _connection->measure_round_trip(on);
}

std::shared_ptr<Connection> ReconnectManager::connection() const { return _connection; }
const std::optional<std::string>& ReconnectManager::session_token() const { return _session_token; }
void ReconnectManager::set_session_token(std::optional<std::string> token) { _session_token = std::move(token); }

std::shared_ptr<Connection> ReconnectManager::_make_connection() {
  auto connection = std::make_shared<Connection>(_executor, _server_url, _settings.connection);
  connection->set_on_control(_on_control);
  connection->set_on_frame(_on_frame);
  connection->set_on_region_update(_on_region_update);
  connection->set_on_sealed(_on_sealed);
  connection->set_on_round_trip(_on_round_trip);
  connection->measure_round_trip(_measuring);
  // The raw pointer serves only as an identity to compare; a shared_ptr here would make the
  // connection own itself through its callback.
  connection->set_on_disconnect([this, raw = connection.get()] { _on_connection_lost(raw); });
  return connection;
}

void ReconnectManager::_adopt(std::shared_ptr<Connection> connection) {
  _connection = std::move(connection);
  // Runs before the read loop is spawned, so the receiver knows the connection before its first
  // message arrives.
  if (_on_connected) _on_connected(_connection);
  _listen_task = Task::spawn(_executor, _connection->listen());
}

asio::awaitable<void> ReconnectManager::connect() {
  _should_reconnect = true;
  auto connection = _make_connection();
  // A failure here goes to the caller without a retry, and _connection stays as it was because
  // _adopt is not reached.
  co_await connection->connect();
  _adopt(std::move(connection));
}

void ReconnectManager::_on_connection_lost(const Connection* lost) {
  // A connection that is no longer current is not the client's link. While a cycle runs, the
  // connection it made is checked by the cycle itself before it reports success.
  if (lost != _connection.get() || _cycle_running) return;
  // Set before the spawn, so a further loss cannot start a second cycle.
  _cycle_running = true;
  _reconnect_task = Task::spawn(_executor, _reconnect_cycle());
}

asio::awaitable<void> ReconnectManager::_reconnect_cycle() {
  // Cancellation is raised at the next wait; the mark is cleared however the cycle ends.
  try {
    // disconnect may have cleared the flag between the spawn and this first step.
    if (_should_reconnect) co_await _reconnect_until_connected();
  } catch (...) {
    _cycle_running = false;
    throw;
  }
  _cycle_running = false;
}

asio::awaitable<void> ReconnectManager::_reconnect_until_connected() {
  if (_on_reconnecting) _on_reconnecting();
  auto delay = _settings.initial_delay;
  asio::steady_timer timer(_executor);
  while (_should_reconnect) {
    log_info("Reconnecting in %.1fs...", delay.count());
    // Only the wait is scaled; the log and the back-off use the unscaled delay.
    timer.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(delay * _settings.time_scale));
    co_await timer.async_wait(asio::use_awaitable);

    auto connection = _make_connection();
    std::string failure;
    // The attempter's boundary: a failed connect or resume request is logged, and tried again.
    try {
      co_await connection->connect();
      _adopt(connection);
      co_await _resume(connection);
      // send_control does nothing on a connection already lost, so _resume can return normally
      // without having sent anything.
      if (!connection->connected()) failure = "Connection lost after connecting";
    } catch (...) {
      failure = error_text(std::current_exception());
    }
    if (failure.empty()) {
      log_info("Reconnected successfully");
      co_return;
    }
    // Not left half-open for the next attempt to replace (a connection that never opened has nothing
    // to close). Its closing handshake runs beside the back-off: a peer that ignores it must not
    // stretch the wait beyond its step.
    Task::spawn(_executor, connection->close());
    // The catch above also swallows a cancellation, so it is raised again here instead of counting
    // as a failed attempt.
    if (co_await cancelled()) throw boost::system::system_error(asio::error::operation_aborted);
    log_warning("Reconnect failed: %s", failure.c_str());
    // Equal only if this attempt got as far as _adopt and so reported a connection; a failed
    // connect leaves the earlier announcement standing.
    if (connection == _connection && _on_reconnecting) _on_reconnecting();
    // With an initial delay of 1 s, a multiplier of 2 and a maximum of 5 s, the waits are 1, 2, 4,
    // 5 and 5 s.
    delay = std::min(delay * _settings.multiplier, _settings.max_delay);
  }
}

asio::awaitable<void> ReconnectManager::_resume(std::shared_ptr<Connection> connection) {
  // Without a token there is nothing to resume, and the new connection alone counts as success.
  if (!_session_token || _session_token->empty()) co_return;
  ControlMessage request;
  request.type = MessageType::RECONNECT_REQUEST;
  request.payload.as_object()["session_token"] = *_session_token;
  co_await connection->send_control(std::move(request));
}

asio::awaitable<void> ReconnectManager::disconnect() {
  _should_reconnect = false;
  _session_token.reset();
  _reconnect_task.cancel();
  // Moving the pointer out empties _connection before the close, so the loss it causes no longer
  // matches in _on_connection_lost and starts no cycle.
  if (auto connection = std::move(_connection)) co_await connection->close();
  _connection.reset();
  _listen_task.cancel();
  _listen_task = Task{};
}

}  // namespace zuva
