// One client connection of the relay, from the TCP accept to its end: TLS (optional), the
// WebSocket opening within the handshake deadline, then a reader, a single writer draining the
// connection's Outbox, and keepalive pings. io_context thread only; the ConnectionContext must
// outlive every connection coroutine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "relay/connection_places.hpp"
#include "relay/hub.hpp"
#include "relay/log_throttle.hpp"
#include "relay/metrics.hpp"
#include "relay/settings.hpp"

namespace zuva {

struct ConnectionContext {
  Hub& hub;
  const RelaySettings& settings;
  Metrics& metrics;
  MemoryBudget& budget;
  boost::asio::ssl::context* tls = nullptr;  // null with --plain
  // Connections still in their opening handshake, by a serial, with a callback that drops them.
  std::unordered_map<std::uint64_t, std::function<void()>> opening;
  std::uint64_t last_serial = 0;
  std::size_t open_connections = 0;
  bool stopping = false;
  std::function<void()> on_all_closed;  // called when stopping and the last connection ends
  ConnectionPlaces places{settings.max_clients, settings.max_per_address};
  std::size_t refusing = 0;  // connections without a place being answered 503
  LogThrottle opening_log{settings.log_window};  // failed and refused openings, per source address
};

boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, ConnectionContext& context);

}  // namespace zuva
