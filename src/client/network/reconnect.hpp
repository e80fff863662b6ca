// Keeps the client connected to the relay server, replacing a lost Connection with back-off and
// asking to resume the session while a token is held. Network thread only. It must outlive the
// tasks it starts on the io_context (the read loop and the reconnect cycle refer to it), and its
// callbacks must live as long as it does. on_connected and on_reconnecting alternate: every
// announced connection that is lost is followed by exactly one on_reconnecting.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "client/network/connection.hpp"
#include "client/network/task.hpp"

namespace zuva {

inline constexpr std::chrono::duration<double> INITIAL_DELAY{1.0};
inline constexpr double MULTIPLIER = 2.0;
inline constexpr std::chrono::duration<double> MAX_DELAY{30.0};

struct ReconnectSettings {  // defaults are the product values; tests may shrink them
  std::chrono::duration<double> initial_delay = INITIAL_DELAY;
  double multiplier = MULTIPLIER;
  std::chrono::duration<double> max_delay = MAX_DELAY;
  // Applied to the waits only; the logged delays stay the nominal ones.
  double time_scale = 1.0;
  ConnectionSettings connection{};
};

class ReconnectManager {
 public:
  ReconnectManager(boost::asio::any_io_executor ex, std::string server_url, ControlCallback on_control,
                   FrameCallback on_frame, std::function<void(std::shared_ptr<Connection>)> on_connected,
                   std::function<void()> on_reconnecting = {}, ReconnectSettings s = {});
  ReconnectManager(const ReconnectManager&) = delete;
  ReconnectManager& operator=(const ReconnectManager&) = delete;

  // Given to the current connection and every later one.
  void set_on_region_update(RegionUpdateCallback on_region_update);
  void set_on_sealed(SealedCallback on_sealed);
  void set_on_round_trip(RoundTripCallback on_round_trip);
  // Connection::measure_round_trip for the current connection and every later one.
  void measure_round_trip(bool on);
  // The current connection; after a loss the dead one until a new one has connected.
  std::shared_ptr<Connection> connection() const;
  const std::optional<std::string>& session_token() const;
  void set_session_token(std::optional<std::string> token);

  // The first connection; its failure is the caller's, and no reconnect cycle follows it.
  boost::asio::awaitable<void> connect();
  // Stops reconnecting, clears the token, closes the connection and stops its read loop.
  boost::asio::awaitable<void> disconnect();

 private:
  std::shared_ptr<Connection> _make_connection();
  void _adopt(std::shared_ptr<Connection> connection);
  void _on_connection_lost(const Connection* lost);
  boost::asio::awaitable<void> _reconnect_cycle();
  boost::asio::awaitable<void> _reconnect_until_connected();
  // Fails when the request cannot be sent.
  boost::asio::awaitable<void> _resume(std::shared_ptr<Connection> connection);

  boost::asio::any_io_executor _executor;
  std::string _server_url;
  ControlCallback _on_control;
  FrameCallback _on_frame;
  RegionUpdateCallback _on_region_update;
  SealedCallback _on_sealed;
  RoundTripCallback _on_round_trip;
  bool _measuring = false;
  std::function<void(std::shared_ptr<Connection>)> _on_connected;
  std::function<void()> _on_reconnecting;
  ReconnectSettings _settings;

  std::shared_ptr<Connection> _connection;
  std::optional<std::string> _session_token;
  bool _should_reconnect = true;
  bool _cycle_running = false;  // one reconnect cycle at a time
  Task _listen_task;
  Task _reconnect_task;
};

}  // namespace zuva
