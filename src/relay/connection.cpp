#include "relay/connection.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <mutex>
#include <string>

#include <netinet/tcp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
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
#include "relay/message_buffers.hpp"
#include "relay/message_checks.hpp"
#include "relay/read_handoff.hpp"
#include "relay/tcp_send_state.hpp"
#include "relay/writer_feed.hpp"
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
    if (--_context.open_connections == 0 && _context.stopping && _context.on_all_closed) {
      asio::dispatch(_context.hub_executor, _context.on_all_closed);
    }
  }
  OpenGuard(const OpenGuard&) = delete;
  OpenGuard& operator=(const OpenGuard&) = delete;

 private:
  ConnectionContext& _context;
};

// Counts a connection that is being answered 503 for want of a place.
class RefusingGuard {
 public:
  explicit RefusingGuard(std::atomic<std::size_t>& refusing) : _refusing(refusing) { ++_refusing; }
  ~RefusingGuard() { --_refusing; }
  RefusingGuard(const RefusingGuard&) = delete;
  RefusingGuard& operator=(const RefusingGuard&) = delete;

 private:
  std::atomic<std::size_t>& _refusing;
};

// Lists a connection among those still opening, so that shutdown can drop it. On the connection's
// thread; shutdown drops it there too.
class OpeningEntry {
 public:
  OpeningEntry(ConnectionContext& context, const asio::any_io_executor& executor, std::function<void()> drop)
      : _context(context), _serial(++context.last_serial) {
    const std::lock_guard lock(_context.opening_mutex);
    _context.opening.emplace(_serial, OpeningConnection{executor, std::move(drop)});
  }
  ~OpeningEntry() {
    const std::lock_guard lock(_context.opening_mutex);
    _context.opening.erase(_serial);
  }
  void update(std::function<void()> drop) {
    const std::lock_guard lock(_context.opening_mutex);
    _context.opening.at(_serial).drop = std::move(drop);
  }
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
  bool keepalive_due = false;  // a keepalive ping is to be sent
  bool probe_due = false;      // a ping only to learn the client's window
  std::optional<Clock::time_point> keepalive_asked;   // a keepalive ping waits to be written
  std::optional<Clock::time_point> unanswered_since;  // written, and no pong since
  std::uint64_t pongs = 0;
};

// The writer's side of the hand-over, on the connection's thread: what the hub handed and what it
// asked. The hub reaches it through posts holding a weak pointer, so nothing arrives after the end.
struct WriterInbox {
  explicit WriterInbox(const asio::any_io_executor& executor) : wake(executor, Clock::time_point::max()) {}
  std::deque<OutMessage> messages;
  std::optional<FrameStart> verdict;
  bool close_requested = false;
  std::function<void()> drop;
  asio::steady_timer wake;  // woken by anything handed or asked
};

// The hub's side, built and destroyed on the hub's thread by posts from the connection's thread.
struct HubSide {
  std::optional<WriterFeed> feed;
  std::uint64_t number = 0;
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
        _inbox(std::make_shared<WriterInbox>(ws.get_executor())),
        _hub_side(std::make_shared<HubSide>()),
        _ping_wake(ws.get_executor(), Clock::time_point::max()) {}

  asio::awaitable<void> run() {
    using namespace asio::experimental::awaitable_operators;
    _inbox->drop = [this] { _drop(); };
    _ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      ++_state.pongs;
      _state.unanswered_since.reset();
    });
    _to_hub([&context = _context, executor = _ws.get_executor(), inbox = std::weak_ptr<WriterInbox>(_inbox),
             remote = _remote, announcement = _announcement](HubSide& side) {
      _join(side, context, executor, inbox, remote, announcement);
    });
    _ask();
    co_await (_read_loop() || _write_loop() || _keepalive() || _ping_loop());
    _drop();
    _to_hub([&hub = _context.hub](HubSide& side) {
      hub.leave(side.number);
      side.feed.reset();
    });
  }

 private:
  // Runs on the hub's thread, after everything this connection handed it before.
  template <class Call>
  void _to_hub(Call call) {
    asio::post(_context.hub_executor, [side = _hub_side, call = std::move(call)]() mutable { call(*side); });
  }

  // Runs on this connection's thread, unless the connection has ended by then.
  static void _to_writer(const asio::any_io_executor& executor, const std::weak_ptr<WriterInbox>& inbox,
                         std::function<void(WriterInbox&)> call) {
    asio::dispatch(executor, [inbox, call = std::move(call)] {
      if (const auto live = inbox.lock()) call(*live);
    });
  }

  // On the hub's thread: the connection becomes a client with its queue there. Takes copies: the
  // connection may have ended by the time this runs.
  static void _join(HubSide& side, ConnectionContext& context, const asio::any_io_executor& executor,
                    const std::weak_ptr<WriterInbox>& inbox, const std::string& remote,
                    const Announcement& announcement) {
    side.feed.emplace(context.settings.max_queue_bytes, context.budget, [executor, inbox](Handover handover) {
      _to_writer(executor, inbox, [handover = std::move(handover)](WriterInbox& in) mutable {
        if (handover.message) {
          in.messages.push_back(std::move(*handover.message));
        } else {
          in.verdict = handover.verdict;
        }
        in.wake.cancel();
      });
    });
    Outbox& outbox = side.feed->outbox();
    outbox.set_on_frame_replaced([&context] { context.metrics.add(Counter::drop_superseded); });
    outbox.set_on_overflow([&context, executor, inbox, remote](Overflow reason) {
      if (reason == Overflow::queue_limit) {
        context.metrics.add(Counter::closed_too_slow);
        log_warning("Connection from %s reads too slowly (more than %zu bytes queued); closing it", remote.c_str(),
                    context.settings.max_queue_bytes);
      } else {
        context.metrics.add(Counter::closed_memory_budget);
        log_warning("The memory budget of %zu bytes is used up; closing the connection from %s, which held the most",
                    context.settings.memory_budget, remote.c_str());
      }
      _to_writer(executor, inbox, [](WriterInbox& in) { in.drop(); });
    });
    ClientLink link{&outbox,
                    [executor, inbox](bool graceful) {
                      _to_writer(executor, inbox, [graceful](WriterInbox& in) {
                        if (!graceful) return in.drop();
                        in.close_requested = true;
                        in.wake.cancel();
                      });
                    },
                    remote,
                    announcement};
    side.number = context.hub.join(std::move(link));
  }

  // The writer is free: the hub hands it the next message it may write, now or once one comes.
  // written goes back to the queue, which keeps the last frame written.
  void _ask(std::optional<OutMessage> written = std::nullopt) {
    const auto state = tcp_send_state(beast::get_lowest_layer(_ws).socket().native_handle());
    _to_hub([state, written = std::move(written)](HubSide& side) mutable {
      if (side.feed) side.feed->writer_free(state, std::move(written));
    });
  }

  void _give_back(OutMessage written) {
    _to_hub([written = std::move(written)](HubSide& side) mutable {
      if (side.feed) side.feed->outbox().sent(std::move(written));
    });
  }

  void _drop() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(_ws).socket().close(ignored);
  }

  asio::awaitable<void> _read_loop() {
    ReadHandoff handoff(
        _ws.get_executor(), _context.hub_executor,
        [&hub = _context.hub, side = _hub_side](ReadMessage message) {
          if (message.text) {
            hub.on_text(side->number, std::move(message.data));
          } else {
            hub.on_binary(side->number, std::move(message.data));
          }
        },
        [&metrics = _context.metrics] { metrics.add(Counter::drop_superseded); });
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
      const bool text = _ws.got_text();
      const bool frame =
          !text && classify_binary({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}) == BinaryKind::frame;
      ReadMessage message{std::move(data), text};  // named: a braced temporary would be destroyed twice
      co_await handoff.hand_over(std::move(message), frame);
    }
  }

  asio::awaitable<void> _write_loop() {
    WriterInbox& in = *_inbox;
    for (;;) {
      const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
      if (cancel.cancelled() != asio::cancellation_type::none) co_return;
      if (in.close_requested) {
        co_await _ws.async_close(websocket::close_code::normal, use_tuple);
        co_return;
      }
      if (!in.messages.empty()) {
        OutMessage message = std::move(in.messages.front());
        in.messages.pop_front();
        _ws.binary(message.is_binary());
        _ws.auto_fragment(message.data.size() > WHOLE_MESSAGE_LIMIT);
        const auto [ec, size] = co_await _ws.async_write(message_buffers(message.data), use_tuple);
        if (ec || !in.messages.empty()) {
          _give_back(std::move(message));  // even a frame in part written may have arrived
          if (ec) co_return;
          continue;
        }
        _ask(std::move(message));
        continue;
      }
      if (const auto verdict = std::exchange(in.verdict, std::nullopt)) {
        if (*verdict == FrameStart::now) {
          _ask();
          continue;
        }
        if (*verdict == FrameStart::probe) {
          _state.probe_due = true;
          _ping_wake.cancel();
        }
        in.wake.expires_after(FRAME_HOLD_POLL);
        const auto [ec] = co_await in.wake.async_wait(use_tuple);
        if (!ec) _ask();  // nothing came meanwhile: look again
        continue;
      }
      in.wake.expires_at(Clock::time_point::max());
      co_await in.wake.async_wait(use_tuple);  // woken by a hand-over or a close request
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
  std::shared_ptr<WriterInbox> _inbox;
  std::shared_ptr<HubSide> _hub_side;
  asio::steady_timer _ping_wake;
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
                                     const std::string& address, const std::string& remote, const std::string& refusal) {
  entry.update([&stream] {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
  });
  if (context.stopping) co_return;
  const auto& settings = context.settings;
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(HTTP_HEADER_LIMIT);
  const auto [read_ec, read_size] = co_await http::async_read(stream, buffer, parser, use_tuple);
  if (read_ec) {
    if (read_ec != asio::error::operation_aborted) {
      context.metrics.add(Counter::failed_http);
      log_throttled(context.opening_log, LogLevel::info, "opening", address,
                    "Opening handshake from " + remote + " failed: " + read_ec.message());
    }
    co_return;
  }
  auto request = parser.release();
  if (!websocket::is_upgrade(request)) {
    context.metrics.add(Counter::failed_http);
    log_throttled(context.opening_log, LogLevel::info, "not_websocket", address,
                  "Connection from " + remote + " is not a WebSocket upgrade");
    co_await respond_and_close(stream, http::status::bad_request, "WebSocket only\n");
    co_return;
  }
  if (context.stopping || !refusal.empty()) {
    if (!refusal.empty()) {
      log_throttled(context.opening_log, LogLevel::warning, "refused", address,
                    "Refused a connection from " + remote + ": " + refusal);
    }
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
      log_throttled(context.opening_log, LogLevel::info, "websocket", address,
                    "WebSocket opening from " + remote + " failed: " + accept_ec.message());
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

std::unique_ptr<ConnectionPlace> take_place(const asio::ip::tcp::socket& socket, ConnectionContext& context) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  auto place = std::make_unique<ConnectionPlace>(context.places, ec ? std::string("unknown") : peer.address().to_string());
  if (place->outcome() != ConnectionPlaces::Outcome::taken) {
    context.metrics.add(place->outcome() == ConnectionPlaces::Outcome::over_total ? Counter::refused_max_clients
                                                                                  : Counter::refused_per_address);
  }
  return place;
}

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::unique_ptr<ConnectionPlace> place,
                                       ConnectionContext& context) {
  OpenGuard guard(context);
  const auto accepted_at = Clock::now();
  context.metrics.add(Counter::connections_accepted);
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  const std::string address = ec ? std::string("unknown") : peer.address().to_string();
  const std::string remote = ec ? address : address + ":" + std::to_string(peer.port());
  const std::string refusal = place->refusal();
  if (!refusal.empty() && context.refusing >= MAX_REFUSING_AT_ONCE) co_return;
  std::optional<RefusingGuard> refusing;
  if (!refusal.empty()) refusing.emplace(context.refusing);
  {
    OpeningEntry entry(context, socket.get_executor(), [&socket] {
      boost::system::error_code ignored;
      socket.close(ignored);
    });
    // Checked once listed: a shutdown from now on finds the entry and drops it.
    if (context.stopping) co_return;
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
    OpeningEntry entry(context, tcp.get_executor(), [] {});
    co_await open_websocket(std::move(tcp), context, entry, address, remote, refusal);
    co_return;
  }
  beast::ssl_stream<beast::tcp_stream> tls(std::move(tcp), *context.tls);
  OpeningEntry entry(context, tls.get_executor(), [&tls] {
    boost::system::error_code ignored;
    beast::get_lowest_layer(tls).socket().close(ignored);
  });
  if (context.stopping) co_return;
  const auto [tls_ec] = co_await tls.async_handshake(asio::ssl::stream_base::server, use_tuple);
  if (tls_ec) {
    if (tls_ec != asio::error::operation_aborted) {
      context.metrics.add(Counter::failed_tls);
      log_throttled(context.opening_log, LogLevel::info, "tls", address,
                    "TLS handshake with " + remote + " failed: " + tls_ec.message());
    }
    co_return;
  }
  co_await open_websocket(std::move(tls), context, entry, address, remote, refusal);
}

}  // namespace zuva
