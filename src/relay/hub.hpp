// The relay's protocol: IDs, the asking flow with each host's stack of pending requests, sessions
// with one token per side, forwarding by role and by the extensions both partners announced,
// presence notices, resume within the grace period, and the limits against abuse; on a node of a
// cluster, what it does not hold it asks of the other nodes through the hooks it is given. The thread of
// the executor it is given only (the relay's main thread), whichever thread a connection runs on.
// A ClientLink's outbox and close callback must stay valid until leave() for that client.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/object.hpp>

#include "relay/cluster_hooks.hpp"
#include "relay/features.hpp"
#include "relay/log_throttle.hpp"
#include "relay/metrics.hpp"
#include "relay/outbox.hpp"
#include "relay/request_limiter.hpp"
#include "relay/router.hpp"
#include "relay/settings.hpp"
#include "shared/log.hpp"
#include "shared/protocol.hpp"

namespace zuva {

struct ClientLink {
  Outbox* outbox = nullptr;
  // graceful: a normal WebSocket close; otherwise the connection is dropped at once.
  std::function<void(bool graceful)> close;
  std::string remote;  // peer address and port, for log lines
  Announcement announcement;  // the X-Zuva-Features of its upgrade request
};

class Hub {
 public:
  // metrics and budget must outlive the Hub.
  Hub(boost::asio::any_io_executor executor, RelaySettings settings, Metrics& metrics, MemoryBudget& budget);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Of a relay node in a cluster: asks the other nodes for what this hub does not hold.
  void join_cluster(ClusterHooks cluster, DirectoryHooks directory);
  // A new connection after its handshake: gets a fresh ID and its assign_id. Returns its handle.
  // visiting_id: a client whose connection is on another node of the cluster, with the ID it has
  // there; 0 when that ID is taken here (its link is closed).
  std::uint64_t join(ClientLink link, std::optional<std::string> visiting_id = std::nullopt);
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
  // A presence notice, sent only to a client that announced presence.
  void _notify(const Slot& slot, ExtensionType type, boost::json::object payload);
  // One line per cause and client per log window, with the count of those held back.
  void _log_repeated(LogLevel level, const Client& client, const char* cause, const std::string& text);
  void _heard_from(Client& client);

  void _on_connect_request(Client& viewer, const boost::json::value& payload, std::string text);
  void _on_connect_response(Client& host, const boost::json::value& payload);
  void _on_disconnect(Client& client);
  void _on_reconnect_request(Client& client, const boost::json::value& payload, std::string text);
  void _expired(const Client& client);
  // The key is not held here: the cluster finds the node that holds it, and the client moves there
  // with its message; meanwhile it counts as asking. nobody: what it hears when no node holds it.
  void _look_elsewhere(Client& client, const std::function<void(const std::string&, NodeAnswer)>& find,
                       const std::string& key, std::string text, std::function<void(Client&)> nobody);
  void _hand_over(Client& client, const std::string& node, std::string text);
  // A fresh ID for the client, and its assign_id once no other node of the cluster holds it.
  void _claim(std::uint64_t number);
  void _hold_token(const std::string& token, std::uint64_t key, Side side);
  void _void_token(const std::string& token);
  void _forward_control(Client& sender, MessageType type, const boost::json::value& payload, std::string text);
  void _on_extension(Client& sender, const ExtensionMessage& message, std::string text);
  void _on_sealed(Client& sender, std::string bytes);
  void _drop_binary(const Client& sender, const char* cause, std::size_t size, const std::string& why);
  // The e2e_key of an asking message, when it goes to a partner: both announced e2e, and it is bounded.
  std::optional<std::string> _key_for_partner(const Client& sender, const Client& partner, MessageType type,
                                              const boost::json::value& payload);
  bool _shared(const Session& session, Feature feature) const;
  boost::json::object _with_partner_features(boost::json::object payload, const Slot& self, const Slot& partner) const;
  void _reject_later(const Client& viewer, std::string message);
  std::size_t _live_requests(const Client& host);
  std::size_t _away_clients() const;

  void _reject_waiting(Client& asked, const std::string& message);
  void _withdraw_request(Client& asker);
  void _start_session(Client& host, Client& viewer, const std::optional<std::string>& host_key);
  void _end_session(std::uint64_t key, std::optional<Side> notified, const char* reason);
  void _slot_lost(Client& client);
  std::deque<OutMessage> _unread(Client& client, const Session& session);
  void _grace_over(std::uint64_t key, Side side);

  boost::asio::any_io_executor _executor;
  RelaySettings _settings;
  Metrics& _metrics;
  MemoryBudget& _budget;  // shared with every live connection's queue
  Router _router;
  ClusterHooks _cluster;
  std::unordered_map<std::uint64_t, std::unique_ptr<Client>> _clients;
  std::unordered_map<std::string, std::uint64_t> _live_ids;
  std::unordered_map<std::uint64_t, std::unique_ptr<Session>> _sessions;
  std::unordered_map<std::string, std::pair<std::uint64_t, Side>> _tokens;
  std::unordered_map<std::uint64_t, std::unique_ptr<boost::asio::steady_timer>> _refusals;
  LogThrottle _log_throttle;
  RequestLimiter _client_requests;
  RequestLimiter _address_requests;
  std::uint64_t _last_client = 0;
  std::uint64_t _last_session = 0;
  std::uint64_t _last_refusal = 0;
};

}  // namespace zuva
