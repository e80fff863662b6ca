// One WebSocket, plain or over TLS, with Beast underneath. Network thread only; every coroutine
// that uses it holds a shared_ptr to it; the pong callback runs inside read(), the closing callback
// inside whichever operation writes the closing frame.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "client/network/tls_trust.hpp"
#include "client/network/write_watch.hpp"
#include "client/network/ws_url.hpp"

namespace zuva {

struct WsOptions {
  std::size_t max_message_size = 0;
  std::chrono::steady_clock::duration close_timeout{};
  std::string features;  // the X-Zuva-Features request header; empty: none is sent
};

class WsStream {
 public:
  using Transport = boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::any_io_executor, WriteWatch>;
  using PlainSocket = boost::beast::websocket::stream<Transport>;
  using TlsSocket = boost::beast::websocket::stream<boost::beast::ssl_stream<Transport>>;

  // Resolves, connects, runs TLS (when trust is given) and the WebSocket handshake, all before
  // deadline; a timeout fails with beast::error::timeout. On failure the stream is absent.
  static boost::asio::awaitable<std::pair<boost::system::error_code, std::shared_ptr<WsStream>>> open(
      const WsUrl& url, std::optional<TlsTrust> trust, std::chrono::steady_clock::time_point deadline,
      WsOptions options);

  explicit WsStream(boost::asio::any_io_executor ex);
  WsStream(boost::asio::any_io_executor ex, TlsTrust trust);

  // With the pong's payload, which the peer copies from the ping it answers.
  void set_on_pong(std::function<void(std::string_view)> on_pong);
  // Called once, when the closing frame is about to be written: by close(), or inside read() when
  // it answers the peer's close or refuses a message (too big, malformed). The library then waits
  // for the peer's end without a deadline of its own; the caller sets one.
  void set_on_closing(std::function<void()> on_closing);
  // The X-Zuva-Features header of the server's 101 response; nothing when it had none.
  const std::optional<std::string>& peer_features() const { return _peer_features; }

  // Reads one whole message into buffer; the flag tells a text message from a binary one.
  boost::asio::awaitable<std::pair<boost::system::error_code, bool>> read(boost::beast::flat_buffer& buffer);
  boost::asio::awaitable<boost::system::error_code> write(bool text, boost::asio::const_buffer data);
  // The payload is at most 125 bytes.
  boost::asio::awaitable<boost::system::error_code> ping(std::string_view payload);
  boost::asio::awaitable<boost::system::error_code> close();

  bool is_open() const;
  // Drops the TCP connection at once; every pending operation ends with an error.
  void abort();

 private:
  template <class F>
  decltype(auto) _visit(F&& f) {
    return std::visit(std::forward<F>(f), _socket);
  }

  TlsTrust _trust;  // outlives _socket, which refers to its context
  std::variant<PlainSocket, TlsSocket> _socket;
  void _watch_writes();

  std::function<void(std::string_view)> _on_pong;
  std::function<void()> _on_closing;
  bool _closing_seen = false;
  std::optional<std::string> _peer_features;
};

}  // namespace zuva
