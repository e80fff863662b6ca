/*
 * Opens a WebSocket client over plain TCP or TLS and runs its reads, writes, pings and close as
 * coroutines that yield error codes. Opening resolves the host, builds the socket variant that the
 * trust argument selects and takes it through the handshakes under one deadline; a stream is
 * handed out only when all of that succeeded. Later operations visit the variant, so one body
 * serves both transports. The callbacks inside the socket point back at the stream without owning
 * it, so whoever runs an operation must hold the stream until it ends.
 */
#include "client/network/ws_stream.hpp"

#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "shared/features.hpp"

namespace zuva {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A failed operation hands back its error code as a value instead of throwing it.
constexpr auto AS_TUPLE = asio::as_tuple(asio::use_awaitable);

// The resolver cannot be interrupted while getaddrinfo runs, so a late answer is abandoned instead.
asio::awaitable<std::pair<error_code, tcp::resolver::results_type>> resolve(
    const WsUrl& url, std::chrono::steady_clock::time_point deadline) {
  // Shared with the resolver's handler, whose copy keeps it alive when the answer comes after the
  // coroutine has given up. The timer doubles as the wake-up signal: the handler cancels it to end
  // the wait early.
  struct Pending {
    explicit Pending(const asio::any_io_executor& ex) : wake(ex) {}
    asio::steady_timer wake;
    error_code error;
    tcp::resolver::results_type results;
    bool finished = false;
  };
  const auto ex = co_await asio::this_coro::executor;
  auto pending = std::make_shared<Pending>(ex);
  tcp::resolver resolver(ex);
  resolver.async_resolve(url.host, url.port, [pending](error_code ec, tcp::resolver::results_type results) {
    pending->error = ec;
    pending->results = std::move(results);
    pending->finished = true;
    pending->wake.cancel();
  });
  pending->wake.expires_at(deadline);
  const auto [ec] = co_await pending->wake.async_wait(AS_TUPLE);
  // An answer and an outside cancellation both end the wait with operation_aborted, so only the
  // flag tells them apart. A wait that ended without an error means the deadline passed.
  if (!pending->finished) {
    co_return std::pair{ec == asio::error::operation_aborted ? ec : error_code(beast::error::timeout),
                        tcp::resolver::results_type{}};
  }
  co_return std::pair{pending->error, std::move(pending->results)};
}

bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Returns the first error, or an empty code once the WebSocket is open. The arguments taken by
// reference must last until then; open() awaits it directly, which keeps them in place.
template <class Socket>
asio::awaitable<error_code> handshake(Socket& socket, const WsUrl& url, const tcp::resolver::results_type& endpoints,
                                      std::chrono::steady_clock::time_point deadline, bool check_host,
                                      const WsOptions& options, std::optional<std::string>& peer_features) {
  auto& tcp_layer = beast::get_lowest_layer(socket);
  // One deadline over TCP, TLS and the WebSocket handshake; Beast's own handshake timer stays off.
  tcp_layer.expires_at(deadline);
  if (const auto [ec, endpoint] = co_await tcp_layer.async_connect(endpoints, AS_TUPLE); ec) co_return ec;
  // Input events and control messages are small and latency-bound.
  tcp_layer.socket().set_option(tcp::no_delay(true));
  if constexpr (std::is_same_v<Socket, WsStream::TlsSocket>) {
    auto& tls = socket.next_layer();
    // The server name travels in the first TLS message, so it must be set before the handshake. It
    // can carry DNS names only, hence the exception for a literal such as ::1.
    if (!is_ip_literal(url.host) && SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()) != 1) {
      co_return error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
    }
    if (check_host) tls.set_verify_callback(asio::ssl::host_name_verification(url.host));
    if (const auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, AS_TUPLE); ec) co_return ec;
  }
  socket.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
  socket.read_message_max(options.max_message_size);
  // A frame goes out as one WebSocket frame, masked and written in big pieces, not in 4 KiB ones.
  socket.auto_fragment(false);
  // The payload is masked in a copy held by this buffer: a 600 KiB message leaves in pieces of
  // 256, 256 and 88 KiB, still as one frame.
  socket.write_buffer_bytes(256 * 1024);
  if (!options.features.empty()) {
    socket.set_option(websocket::stream_base::decorator(
        [features = options.features](websocket::request_type& request) { request.set(FEATURES_HEADER, features); }));
  }
  websocket::response_type response;
  if (const auto [ec] = co_await socket.async_handshake(response, url.host_header(), url.path, AS_TUPLE); ec) {
    co_return ec;
  }
  // A header that is present but empty gives an empty string, unlike a missing one, which leaves
  // the optional unset.
  if (const auto found = response.find(FEATURES_HEADER); found != response.end()) {
    peer_features = std::string(found->value());
  }
  // Otherwise the opening deadline would go on applying to later reads and writes and end a
  // working connection.
  tcp_layer.expires_never();
  // From now on the handshake timeout only bounds the closing handshake; pings are ours.
  socket.set_option(websocket::stream_base::timeout{options.close_timeout, websocket::stream_base::none(), false});
  co_return error_code{};
}

}  // namespace

WsStream::WsStream(asio::any_io_executor ex) : _socket(std::in_place_type<PlainSocket>, ex) {}

// _trust is declared before _socket and so is initialized first; the socket must take the context
// from the member because the parameter has already been moved from. The context must not be null.
WsStream::WsStream(asio::any_io_executor ex, TlsTrust trust)
    : _trust(std::move(trust)), _socket(std::in_place_type<TlsSocket>, ex, *_trust.context) {}

asio::awaitable<std::pair<error_code, std::shared_ptr<WsStream>>> WsStream::open(
    const WsUrl& url, std::optional<TlsTrust> trust, std::chrono::steady_clock::time_point deadline,
    WsOptions options) {
  const auto ex = co_await asio::this_coro::executor;
  const auto [resolve_ec, endpoints] = co_await resolve(url, deadline);
  if (resolve_ec) co_return std::pair{resolve_ec, std::shared_ptr<WsStream>{}};
  const bool check_host = trust && !trust->pinned;
  auto stream = trust ? std::make_shared<WsStream>(ex, std::move(*trust)) : std::make_shared<WsStream>(ex);
  const error_code ec = co_await stream->_visit([&](auto& socket) {
    return handshake(socket, url, endpoints, deadline, check_host, options, stream->_peer_features);
  });
  if (ec) co_return std::pair{ec, std::shared_ptr<WsStream>{}};
  // A shared_ptr in the callback would make the stream own itself through its socket and never be
  // freed.
  stream->_visit([raw = stream.get()](auto& socket) {
    // The callback runs inside read(), whose caller holds the stream.
    socket.control_callback([raw](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong && raw->_on_pong) raw->_on_pong({payload.data(), payload.size()});
    });
  });
  // Must follow the handshakes: is_open() is false while they write, so their first write would be
  // taken for the closing frame.
  stream->_watch_writes();
  co_return std::pair{error_code{}, std::move(stream)};
}

void WsStream::set_on_pong(std::function<void(std::string_view)> on_pong) { _on_pong = std::move(on_pong); }
void WsStream::set_on_closing(std::function<void()> on_closing) { _on_closing = std::move(on_closing); }

// Once open, the stream leaves that state only to close, and the first write after that carries
// the closing frame. The policy lives inside the socket, which this object owns.
void WsStream::_watch_writes() {
  _visit([this](auto& socket) {
    beast::get_lowest_layer(socket).rate_policy().set_on_write([this] {
      // Data, pings and pongs leave while the stream is open and pass here. The flag is set before
      // the callback runs, so further writes during the close do not report again.
      if (_closing_seen || is_open()) return;
      _closing_seen = true;
      if (_on_closing) _on_closing();
    });
  });
}

asio::awaitable<std::pair<error_code, bool>> WsStream::read(beast::flat_buffer& buffer) {
  const auto [ec, size] = co_await _visit([&](auto& socket) { return socket.async_read(buffer, AS_TUPLE); });
  (void)size;
  // Meaningful only when ec is clear.
  const bool text = _visit([](auto& socket) { return socket.got_text(); });
  co_return std::pair{ec, text};
}

asio::awaitable<error_code> WsStream::write(bool text, asio::const_buffer data) {
  // The text flag is a setting of the whole socket that the next message picks up, and Beast
  // allows one pending write at a time. Callers must therefore await each write before the next,
  // keeping data valid meanwhile.
  const auto [ec, size] = co_await _visit([&](auto& socket) {
    socket.text(text);
    return socket.async_write(data, AS_TUPLE);
  });
  (void)size;
  co_return ec;
}

asio::awaitable<error_code> WsStream::ping(std::string_view payload) {
  // Copies the payload into a fixed-capacity string; more than 125 bytes throws instead of
  // returning an error code.
  const websocket::ping_data data(payload.data(), payload.size());
  const auto [ec] = co_await _visit([&data](auto& socket) { return socket.async_ping(data, AS_TUPLE); });
  co_return ec;
}

asio::awaitable<error_code> WsStream::close() {
  // Completes after the closing frame is sent and the peer's has arrived, or with an error.
  const auto [ec] = co_await _visit(
      [](auto& socket) { return socket.async_close(websocket::close_code::normal, AS_TUPLE); });
  co_return ec;
}

bool WsStream::is_open() const {
  return std::visit([](const auto& socket) { return socket.is_open(); }, _socket);
}

void WsStream::abort() {
  // Bypasses the WebSocket and TLS layers, so neither a closing frame nor a TLS shutdown is sent.
  _visit([](auto& socket) { beast::get_lowest_layer(socket).close(); });
}

}  // namespace zuva
