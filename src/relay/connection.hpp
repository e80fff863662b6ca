// One client connection of the relay, from the TCP accept to its end: TLS (optional), the
// WebSocket opening within the handshake deadline, then a reader, a single writer taking the
// messages the hub hands it from the connection's queue, and keepalive pings. A connection runs on
// the thread of its socket's executor; everything it tells the hub, and its queue, are on the
// hub's executor. The ConnectionContext must outlive every connection coroutine and both executors.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "relay/connection_places.hpp"
#include "relay/hub.hpp"
#include "relay/log_throttle.hpp"
#include "relay/metrics.hpp"
#include "relay/settings.hpp"

namespace zuva {

// A connection still in its opening handshake: its thread, and a callback that drops it there.
struct OpeningConnection {
  boost::asio::any_io_executor executor;
  std::function<void()> drop;
};

// Shared by the connections of every thread: what is not atomic is locked, or only the hub's.
struct ConnectionContext {
  Hub& hub;  // hub executor only, as is budget
  boost::asio::any_io_executor hub_executor;
  const RelaySettings& settings;
  Metrics& metrics;
  MemoryBudget& budget;
  boost::asio::ssl::context* tls = nullptr;  // null with --plain
  std::mutex opening_mutex{};
  std::unordered_map<std::uint64_t, OpeningConnection> opening{};  // by serial, under opening_mutex
  std::atomic<std::uint64_t> last_serial = 0;
  std::atomic<std::size_t> open_connections = 0;
  std::atomic<bool> stopping = false;
  std::function<void()> on_all_closed{};  // on the hub executor, when stopping and the last connection ends
  ConnectionPlaces places{settings.max_clients, settings.max_per_address};
  std::atomic<std::size_t> refusing = 0;  // connections without a place being answered 503
  LogThrottle opening_log{settings.log_window};  // failed and refused openings, per source address
};

// Taken on the accepting thread, in the order of the accepts, before anything else: connections
// still opening count too.
std::unique_ptr<ConnectionPlace> take_place(const boost::asio::ip::tcp::socket& socket, ConnectionContext& context);
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, std::unique_ptr<ConnectionPlace> place,
                                              ConnectionContext& context);

}  // namespace zuva
