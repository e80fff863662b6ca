#include "relay/connection.hpp"

#include <chrono>
#include <optional>
#include <string>

#include <netinet/tcp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "relay/features.hpp"
#include "relay/frame_gate.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t HTTP_HEADER_LIMIT = 8192;
// Bytes the kernel may hold unsent for a client. Kept small so that frames wait in the outbox,
// where a newer one replaces them, rather than in the socket, where a slow viewer would get
// them long after newer ones exist.
constexpr int NOTSENT_LOWAT = 64 * 1024;
using NotsentLowat = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>;
// How often a held frame looks again; it is also woken by any push.
constexpr auto FRAME_HOLD_POLL = std::chrono::milliseconds(10);
// Connections without a place still get a 503 answer, but only this many at a time; beyond it a
// flood of connections is closed at once.
constexpr std::size_t MAX_REFUSING_AT_ONCE = 64;

bool is_routine_end(const boost::system::error_code& ec) {
  return ec == asio::error::operation_aborted || ec == websocket::error::closed || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::ssl::error::stream_truncated;
}

// Keeps the count of open connections, and tells the server when the last one ends on shutdown.
class OpenGuard {
 public:
  explicit OpenGuard(ConnectionContext& context) : _context(context) { ++_context.open_connections; }
  ~OpenGuard() {
    if (--_context.open_connections == 0 && _context.stopping && _context.on_all_closed) _context.on_all_closed();
  }
  OpenGuard(const OpenGuard&) = delete;
  OpenGuard& operator=(const OpenGuard&) = delete;

 private:
  ConnectionContext& _context;
};

// Counts a connection that is being answered 503 for want of a place.
class RefusingGuard {
 public:
  explicit RefusingGuard(std::size_t& refusing) : _refusing(refusing) { ++_refusing; }
  ~RefusingGuard() { --_refusing; }
  RefusingGuard(const RefusingGuard&) = delete;
  RefusingGuard& operator=(const RefusingGuard&) = delete;

 private:
  std::size_t& _refusing;
};

// Lists a connection among those still opening, so that shutdown can drop it.
class OpeningEntry {
 public:
  OpeningEntry(ConnectionContext& context, std::function<void()> drop)
      : _context(context), _serial(++context.last_serial) {
    _context.opening.emplace(_serial, std::move(drop));
  }
  ~OpeningEntry() { _context.opening.erase(_serial); }
  void update(std::function<void()> drop) { _context.opening[_serial] = std::move(drop); }
  OpeningEntry(const OpeningEntry&) = delete;
  OpeningEntry& operator=(const OpeningEntry&) = delete;

 private:
  ConnectionContext& _context;
  std::uint64_t _serial;
};

// A message up to this size goes out as one WebSocket frame: one write, and one frame header for
// the client to read. Longer ones are cut into WRITE_FRAGMENT pieces; between two of them the
// relay's pings go out, so that a client on a slow link answers them while a big message is still
// on its way.
constexpr std::size_t WHOLE_MESSAGE_LIMIT = 256 * 1024;
constexpr std::size_t WRITE_FRAGMENT = 64 * 1024;

struct LinkState {
  bool close_requested = false;
  bool keepalive_due = false;  // a keepalive ping is to be sent
  bool probe_due = false;      // a ping only to learn the client's window
  std::optional<Clock::time_point> keepalive_asked;   // a keepalive ping waits to be written
  std::optional<Clock::time_point> unanswered_since;  // written, and no pong since
  std::uint64_t pongs = 0;
};

template <class Next>
class WebSocketSession {
 public:
  WebSocketSession(websocket::stream<Next>& ws, ConnectionContext& context, const std::string& remote,
                   Announcement announcement)
      : _ws(ws),
        _context(context),
        _remote(remote),
        _announcement(announcement),
        _outbox(context.settings.max_queue_bytes, FramePolicy::latest_at_tail, &context.budget),
        _wake(ws.get_executor(), Clock::time_point::max()),
        _ping_wake(ws.get_executor(), Clock::time_point::max()) {}

  asio::awaitable<void> run() {
    using namespace asio::experimental::awaitable_operators;
    _outbox.set_on_push([this] { _wake.cancel(); });
    _outbox.set_on_frame_replaced([this] { _context.metrics.add(Counter::drop_superseded); });
    _outbox.set_on_overflow([this](Overflow reason) {
      if (reason == Overflow::queue_limit) {
        _context.metrics.add(Counter::closed_too_slow);
        log_warning("Connection from %s reads too slowly (more than %zu bytes queued); closing it", _remote.c_str(),
                    _context.settings.max_queue_bytes);
      } else {
        _context.metrics.add(Counter::closed_memory_budget);
        log_warning("The memory budget of %zu bytes is used up; closing the connection from %s, which held the most",
                    _context.settings.memory_budget, _remote.c_str());
      }
      _drop();
    });
    _ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      ++_state.pongs;
      _state.unanswered_since.reset();
    });

    ClientLink link{&_outbox,
                    [this](bool graceful) {
                      if (!graceful) return _drop();
                      _state.close_requested = true;
                      _wake.cancel();
                    },
                    _remote,
                    _announcement};
    const std::uint64_t number = _context.hub.join(std::move(link));
    co_await (_read_loop(number) || _write_loop() || _keepalive() || _ping_loop());
    _drop();
    _context.hub.leave(number);
  }

 private:
  void _drop() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(_ws).socket().close(ignored);
  }

  asio::awaitable<void> _read_loop(std::uint64_t number) {
    for (;;) {
      std::string data;
      auto buffer = asio::dynamic_buffer(data);
      const auto [ec, size] = co_await _ws.async_read(buffer, use_tuple);
      if (ec) {
        if (ec == websocket::error::message_too_big) {
          _context.metrics.add(Counter::closed_too_big);
          log_warning("Connection from %s sent a message over %zu bytes; closed with 1009", _remote.c_str(),
                      _context.settings.max_message_size);
        } else if (!is_routine_end(ec)) {
          log_info("Connection from %s ended: %s", _remote.c_str(), ec.message().c_str());
        }
        co_return;
      }
      if (_ws.got_text()) {
        _context.hub.on_text(number, std::move(data));
      } else {
        _context.hub.on_binary(number, std::move(data));
      }
    }
  }

  asio::awaitable<void> _write_loop() {
    for (;;) {
      const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
      if (cancel.cancelled() != asio::cancellation_type::none) co_return;
      if (_state.close_requested) {
        co_await _ws.async_close(websocket::close_code::normal, use_tuple);
        co_return;
      }
      if (const OutMessage* next = _outbox.front(); next != nullptr && next->frame) {
        const FrameStart start = _frame_gate.check(beast::get_lowest_layer(_ws).socket().native_handle(), next->data.size());
        if (start == FrameStart::probe) {
          _state.probe_due = true;
          _ping_wake.cancel();
        }
        if (start != FrameStart::now) {
          _wake.expires_after(FRAME_HOLD_POLL);
          co_await _wake.async_wait(use_tuple);
          continue;
        }
      }
      if (auto message = _outbox.pop()) {
        _ws.binary(message->is_binary());
        _ws.auto_fragment(message->data.size() > WHOLE_MESSAGE_LIMIT);
        const auto [ec, size] = co_await _ws.async_write(asio::buffer(message->data), use_tuple);
        if (ec) co_return;
        continue;
      }
      _wake.expires_at(Clock::time_point::max());
      co_await _wake.async_wait(use_tuple);  // woken by a push or a close request
    }
  }

  // The only sender of pings. It runs beside the writer: the library sends a ping between two
  // fragments of a message being written, and completes it once the ping itself is written.
  asio::awaitable<void> _ping_loop() {
    for (;;) {
      const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
      if (cancel.cancelled() != asio::cancellation_type::none) co_return;
      if (!_state.keepalive_due && !_state.probe_due) {
        _ping_wake.expires_at(Clock::time_point::max());
        co_await _ping_wake.async_wait(use_tuple);
        continue;
      }
      const bool keepalive = _state.keepalive_due;
      _state.keepalive_due = _state.probe_due = false;
      const std::uint64_t pongs_before = _state.pongs;
      const auto [ec] = co_await _ws.async_ping({}, use_tuple);
      if (ec) co_return;
      if (!keepalive) continue;
      _state.keepalive_asked.reset();
      // The pong deadline starts now that the ping is on its way, unless a pong already came.
      if (_state.pongs == pongs_before && !_state.unanswered_since) _state.unanswered_since = Clock::now();
    }
  }

  asio::awaitable<void> _keepalive() {
    const auto& settings = _context.settings;
    asio::steady_timer timer(_ws.get_executor());
    auto next_ping = Clock::now() + settings.ping_interval;
    for (;;) {
      // A ping that cannot even be written within the pong timeout means a client that reads nothing.
      const std::optional<Clock::time_point> waiting_since =
          _state.unanswered_since ? _state.unanswered_since : _state.keepalive_asked;
      auto deadline = next_ping;
      if (waiting_since) deadline = std::min(deadline, *waiting_since + settings.pong_timeout);
      timer.expires_at(deadline);
      const auto [ec] = co_await timer.async_wait(use_tuple);
      if (ec) co_return;
      const auto now = Clock::now();
      if (waiting_since && now >= *waiting_since + settings.pong_timeout) {
        _context.metrics.add(Counter::closed_no_pong);
        log_info("Connection from %s answered no ping for %lld ms; closing it", _remote.c_str(),
                 static_cast<long long>(settings.pong_timeout.count()));
        co_return;
      }
      if (now >= next_ping) {
        if (!_state.keepalive_asked) {
          _state.keepalive_asked = now;
          _state.keepalive_due = true;
          _ping_wake.cancel();
        }
        next_ping = now + settings.ping_interval;
      }
    }
  }

  websocket::stream<Next>& _ws;
  ConnectionContext& _context;
  const std::string& _remote;
  Announcement _announcement;
  Outbox _outbox;
  asio::steady_timer _wake;
  asio::steady_timer _ping_wake;
  FrameGate _frame_gate;
  LinkState _state;
};

// A probe (a load balancer's health check, a port scan) connects and closes without sending a
// byte: no failure to log. False as soon as a byte waits, or when nothing came within the timeout.
asio::awaitable<bool> closes_silently(asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(socket.get_executor(), timeout);
  char byte = 0;
  const auto first = co_await (
      socket.async_receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, use_tuple) ||
      timer.async_wait(use_tuple));
  if (first.index() != 0) co_return false;
  const auto [ec, size] = std::get<0>(first);
  co_return ec == asio::error::eof || ec == asio::error::connection_reset;
}

template <class Next>
asio::awaitable<void> respond_and_close(Next& stream, http::status status, const char* text) {
  http::response<http::string_body> response{status, 11};
  response.set(http::field::server, "zuva-relay");
  response.set(http::field::content_type, "text/plain");
  response.set(http::field::connection, "close");
  response.body() = text;
  response.prepare_payload();
  co_await http::async_write(stream, response, use_tuple);
}

// The WebSocket opening over an established stream (plain TCP, or TLS after its handshake).
template <class Next>
asio::awaitable<void> open_websocket(Next stream, ConnectionContext& context, OpeningEntry& entry,
                                     const std::string& remote, const std::string& refusal) {
  entry.update([&stream] {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
  });
  const auto& settings = context.settings;
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(HTTP_HEADER_LIMIT);
  const auto [read_ec, read_size] = co_await http::async_read(stream, buffer, parser, use_tuple);
  if (read_ec) {
    if (read_ec != asio::error::operation_aborted) {
      context.metrics.add(Counter::failed_http);
      log_info("Opening handshake from %s failed: %s", remote.c_str(), read_ec.message().c_str());
    }
    co_return;
  }
  auto request = parser.release();
  if (!websocket::is_upgrade(request)) {
    context.metrics.add(Counter::failed_http);
    log_info("Connection from %s is not a WebSocket upgrade", remote.c_str());
    co_await respond_and_close(stream, http::status::bad_request, "WebSocket only\n");
    co_return;
  }
  if (context.stopping || !refusal.empty()) {
    if (!refusal.empty()) log_warning("Refused a connection from %s: %s", remote.c_str(), refusal.c_str());
    co_await respond_and_close(stream, http::status::service_unavailable, "Too many clients\n");
    co_return;
  }

  websocket::stream<Next> ws(std::move(stream));
  entry.update([&ws] {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  });
  beast::get_lowest_layer(ws).expires_never();
  // Beast's own limit covers the rest of the opening, and later the closing handshake.
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = settings.handshake_timeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  const auto header = request.find(FEATURES_HEADER);
  const Announcement announcement =
      announcement_of(header == request.end() ? std::nullopt : std::optional<std::string_view>(header->value()));
  ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(http::field::server, "zuva-relay");
    response.set(FEATURES_HEADER, RELAY_FEATURES.header_value());
  }));
  ws.read_message_max(settings.max_message_size);
  ws.write_buffer_bytes(WRITE_FRAGMENT);
  const auto [accept_ec] = co_await ws.async_accept(request, use_tuple);
  if (accept_ec) {
    if (accept_ec != asio::error::operation_aborted) {
      context.metrics.add(Counter::failed_websocket);
      log_info("WebSocket opening from %s failed: %s", remote.c_str(), accept_ec.message().c_str());
    }
    co_return;
  }
  if (context.stopping) co_return;
  timeouts.handshake_timeout = settings.close_timeout;
  ws.set_option(timeouts);
  entry.update([] {});  // from here on the hub closes it
  WebSocketSession<Next> session(ws, context, remote, announcement);
  co_await session.run();
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, ConnectionContext& context) {
  OpenGuard guard(context);
  const auto accepted_at = Clock::now();
  context.metrics.add(Counter::connections_accepted);
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  const std::string address = ec ? std::string("unknown") : peer.address().to_string();
  const std::string remote = ec ? address : address + ":" + std::to_string(peer.port());
  // The place is taken before anything else, so that connections still opening count too.
  const ConnectionPlace place(context.places, address);
  const std::string refusal = place.refusal();
  if (place.outcome() != ConnectionPlaces::Outcome::taken) {
    context.metrics.add(place.outcome() == ConnectionPlaces::Outcome::over_total ? Counter::refused_max_clients
                                                                                 : Counter::refused_per_address);
  }
  if (!refusal.empty() && context.refusing >= MAX_REFUSING_AT_ONCE) co_return;
  std::optional<RefusingGuard> refusing;
  if (!refusal.empty()) refusing.emplace(context.refusing);
  {
    OpeningEntry entry(context, [&socket] {
      boost::system::error_code ignored;
      socket.close(ignored);
    });
    if (co_await closes_silently(socket, context.settings.handshake_timeout)) {
      context.metrics.add(Counter::silent_probes);
      co_return;
    }
    if (context.stopping) co_return;
  }
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  socket.set_option(NotsentLowat(NOTSENT_LOWAT), ec);

  beast::tcp_stream tcp(std::move(socket));
  tcp.expires_at(accepted_at + context.settings.handshake_timeout);
  if (context.tls == nullptr) {
    OpeningEntry entry(context, [] {});
    co_await open_websocket(std::move(tcp), context, entry, remote, refusal);
    co_return;
  }
  beast::ssl_stream<beast::tcp_stream> tls(std::move(tcp), *context.tls);
  OpeningEntry entry(context, [&tls] {
    boost::system::error_code ignored;
    beast::get_lowest_layer(tls).socket().close(ignored);
  });
  const auto [tls_ec] = co_await tls.async_handshake(asio::ssl::stream_base::server, use_tuple);
  if (tls_ec) {
    if (tls_ec != asio::error::operation_aborted) {
      context.metrics.add(Counter::failed_tls);
      log_info("TLS handshake with %s failed: %s", remote.c_str(), tls_ec.message().c_str());
    }
    co_return;
  }
  co_await open_websocket(std::move(tls), context, entry, remote, refusal);
}

}  // namespace zuva
