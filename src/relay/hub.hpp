// The relay's protocol: IDs, the asking flow with each host's stack of pending requests, sessions
// with one token per side, forwarding by role, resume within the grace period. io_context thread
// only. A ClientLink's outbox and close callback must stay valid until leave() for that client.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/object.hpp>

#include "relay/metrics.hpp"
#include "relay/outbox.hpp"
#include "relay/router.hpp"
#include "relay/settings.hpp"
#include "shared/protocol.hpp"

namespace zuva {

struct ClientLink {
  Outbox* outbox = nullptr;
  // graceful: a normal WebSocket close; otherwise the connection is dropped at once.
  std::function<void(bool graceful)> close;
  std::string remote;  // peer address, for log lines
};

class Hub {
 public:
  // metrics and budget must outlive the Hub.
  Hub(boost::asio::any_io_executor executor, RelaySettings settings, Metrics& metrics, MemoryBudget& budget);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // A new connection after its handshake: gets a fresh ID and its assign_id. Returns its handle.
  std::uint64_t join(ClientLink link);
  void on_text(std::uint64_t client, std::string text);
  void on_binary(std::uint64_t client, std::string bytes);
  // The connection is gone (closed, dropped or failed).
  void leave(std::uint64_t client);
  // Shutdown: every session ends and every connection is asked to close.
  void close_all(bool graceful);

  std::size_t client_count() const { return _clients.size(); }
  std::size_t session_count() const { return _sessions.size(); }

 private:
  enum class Side { host, viewer };
  struct Client;
  struct Slot;
  struct Session;

  Client* _client(std::uint64_t number);
  Client* _live_client(std::string_view id);
  std::string _fresh_id();
  void _send(const std::string& id, MessageType type, boost::json::object payload);
  void _log_drop(Client& client, const char* what);

  void _on_connect_request(Client& viewer, const boost::json::value& payload);
  void _on_connect_response(Client& host, const boost::json::value& payload);
  void _on_disconnect(Client& client);
  void _on_reconnect_request(Client& client, const boost::json::value& payload);
  void _forward_control(Client& sender, MessageType type, const boost::json::value& payload, std::string text);

  void _reject_waiting(Client& asked, const std::string& message);
  void _withdraw_request(Client& asker);
  void _start_session(Client& host, Client& viewer);
  void _end_session(std::uint64_t key, std::optional<Side> notified, const char* reason);
  void _slot_lost(Client& client);
  void _grace_over(std::uint64_t key, Side side);

  boost::asio::any_io_executor _executor;
  RelaySettings _settings;
  Metrics& _metrics;
  MemoryBudget& _budget;  // shared with every live connection's queue
  Router _router;
  std::unordered_map<std::uint64_t, std::unique_ptr<Client>> _clients;
  std::unordered_map<std::string, std::uint64_t> _live_ids;
  std::unordered_map<std::uint64_t, std::unique_ptr<Session>> _sessions;
  std::unordered_map<std::string, std::pair<std::uint64_t, Side>> _tokens;
  std::uint64_t _last_client = 0;
  std::uint64_t _last_session = 0;
};

}  // namespace zuva
