/*
 * Connects to a WebSocket server on loopback in two styles. WsClient blocks: its operations start
 * asynchronously on the client's own io_context, which is then run until a completion handler sets
 * a flag or time runs out, so nothing moves between calls. The coroutines at the end run on their
 * caller's executor instead, and build single connections or a whole viewer and host session. Both
 * styles create their sockets in loopback_socket.
 */
#include "support/ws_client.hpp"

#include <variant>

#include <boost/asio/connect.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>

#include "support/waiting.hpp"

namespace zuva::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

namespace {

const asio::ip::address LOOPBACK = asio::ip::make_address("127.0.0.1");

// A socket bound to `source`, ready to connect; a receive buffer is set before the connect, or the
// window scale ignores it.
asio::ip::tcp::socket loopback_socket(const asio::any_io_executor& executor, const asio::ip::address& source,
                                      int receive_buffer) {
  asio::ip::tcp::socket socket(executor);
  socket.open(asio::ip::tcp::v4());
  // Port 0 leaves the choice of source port to the system; only the address is fixed.
  socket.bind({source, 0});
  if (receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
  return socket;
}

}  // namespace

// Members are destroyed in reverse order, so the stream goes before the TLS context and the
// io_context it uses.
struct WsClient::Impl {
  asio::io_context io;
  std::optional<asio::ssl::context> tls;
  std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
  beast::flat_buffer buffer;
  // True while a read is under way or its result has not been collected; it can span several
  // try_receive calls.
  bool reading = false;
  bool read_done = false;
  std::optional<std::string> relay_features;
  bool read_text = true;
  boost::system::error_code read_ec;

  // f is instantiated for both stream types. The constructor must have stored the stream first,
  // since until then the pointer is null.
  template <class F>
  void with_ws(F&& f) {
    std::visit([&](auto& stream) { f(*stream); }, ws);
  }

  // Runs the io_context until done is true or the deadline passes; returns done.
  bool run_until(const bool& done, std::chrono::milliseconds timeout) {
    // An io_context that ran out of work stays stopped, and would run no handler without the
    // restart. done is a reference because handlers change it during the loop; it is checked
    // before the deadline, so a finished operation counts even with a zero timeout.
    io.restart();
    return eventually([&] { return done; }, timeout, [this] { io.run_one_for(5ms); });
  }

  void must_finish(const bool& done, const char* what) {
    if (!run_until(done, 5s)) throw std::runtime_error(std::string("timed out: ") + what);
  }

  // Gives -1 when the peer sent no close code, as when the TCP connection was just reset.
  int close_code() {
    int code = -1;
    with_ws([&](auto& s) { code = s.reason().code == websocket::close_code::none ? -1 : s.reason().code; });
    return code;
  }
};

// Connects TCP, then TLS if ca_file is given, then the WebSocket. The stream moves into the Impl
// only after its handshake succeeds. TCP failures throw runtime_error; a refused handshake throws
// HandshakeRefused, with the HTTP status if the server answered the upgrade.
WsClient::WsClient(unsigned short port, const std::string& ca_file, std::chrono::milliseconds timeout,
                   int receive_buffer, const std::optional<std::string>& features)
    : _impl(std::make_unique<Impl>()) {
  auto& impl = *_impl;
  beast::tcp_stream tcp(loopback_socket(impl.io.get_executor(), LOOPBACK, receive_buffer));
  tcp.expires_after(timeout);
  bool done = false;
  boost::system::error_code ec;
  tcp.async_connect(asio::ip::tcp::endpoint(LOOPBACK, port), [&](boost::system::error_code e) { ec = e, done = true; });
  impl.must_finish(done, "TCP connect");
  if (ec) throw std::runtime_error("connect failed: " + ec.message());

  websocket::response_type response;
  const auto handshake = [&](auto& ws) {
    // The decorator edits the upgrade request as it is built, so it has to be set before the
    // handshake starts.
    if (features) {
      ws.set_option(websocket::stream_base::decorator(
          [value = *features](websocket::request_type& request) { request.set("X-Zuva-Features", value); }));
    }
    done = false;
    ws.async_handshake(response, "127.0.0.1", "/", [&](boost::system::error_code e) { ec = e, done = true; });
    if (!impl.run_until(done, timeout)) throw HandshakeRefused(0, "no handshake answer");
    // The expiry set before the connect still applies to this stream; left on, it would end later
    // reads and writes.
    beast::get_lowest_layer(ws).expires_never();
    if (ec) throw HandshakeRefused(static_cast<int>(response.result_int()), "handshake failed: " + ec.message());
    if (const auto header = response.find("X-Zuva-Features"); header != response.end()) {
      impl.relay_features = std::string(header->value());
    }
  };
  if (ca_file.empty()) {
    auto ws = std::make_unique<PlainWs>(std::move(tcp));
    handshake(*ws);
    impl.ws = std::move(ws);
    return;
  }
  impl.tls.emplace(asio::ssl::context::tls_client);
  impl.tls->load_verify_file(ca_file);
  impl.tls->set_verify_mode(asio::ssl::verify_peer);
  auto ws = std::make_unique<TlsWs>(std::move(tcp), *impl.tls);
  // The server name travels in the client's first TLS message, so it must be set before the
  // handshake. The extension takes host names, not address literals.
  SSL_set_tlsext_host_name(ws->next_layer().native_handle(), "localhost");
  done = false;
  ws->next_layer().async_handshake(asio::ssl::stream_base::client,
                                   [&](boost::system::error_code e) { ec = e, done = true; });
  impl.must_finish(done, "TLS handshake");
  if (ec) throw HandshakeRefused(0, "TLS handshake failed: " + ec.message());
  handshake(*ws);
  impl.ws = std::move(ws);
}

WsClient::~WsClient() = default;

void WsClient::send_text(const std::string& text) { _send(text, false); }

void WsClient::send_binary(const std::string& bytes) { _send(bytes, true); }

// The message type is set before every write because it stays in force for later messages. Running
// the io_context here can also complete a read that try_receive left pending; its message waits in
// the buffer for the next try_receive.
void WsClient::_send(const std::string& data, bool binary) {
  bool done = false;
  boost::system::error_code ec;
  _impl->with_ws([&](auto& ws) {
    ws.binary(binary);
    ws.async_write(asio::buffer(data), [&](boost::system::error_code e, std::size_t) { ec = e, done = true; });
  });
  _impl->must_finish(done, "send");
  if (ec) throw ConnectionClosed(_impl->close_code(), "send failed: " + ec.message());
}

// A timeout leaves the read pending, and the next call waits for that same read, since a stream
// allows only one at a time. A message that comes after a 100 ms call gave up is therefore
// returned by a later call, not lost.
std::optional<Received> WsClient::try_receive(std::chrono::milliseconds timeout) {
  auto& impl = *_impl;
  if (!impl.reading) {
    impl.reading = true;
    impl.read_done = false;
    impl.with_ws([&](auto& ws) {
      ws.async_read(impl.buffer, [&impl, &ws](boost::system::error_code e, std::size_t) {
        impl.read_ec = e;
        impl.read_text = ws.got_text();
        impl.read_done = true;
      });
    });
  }
  if (!impl.run_until(impl.read_done, timeout)) return std::nullopt;
  impl.reading = false;
  if (impl.read_ec) throw ConnectionClosed(impl.close_code(), "connection ended: " + impl.read_ec.message());
  Received received{impl.read_text, beast::buffers_to_string(impl.buffer.data())};
  // Reads append to the buffer, so without this the next message would begin with this one.
  impl.buffer.consume(impl.buffer.size());
  return received;
}

Received WsClient::receive(std::chrono::milliseconds timeout) {
  auto received = try_receive(timeout);
  if (!received) throw std::runtime_error("no message within " + std::to_string(timeout.count()) + " ms");
  return std::move(*received);
}

boost::json::object WsClient::receive_control(std::chrono::milliseconds timeout) {
  const Received received = receive(timeout);
  if (!received.text) throw std::runtime_error("expected a control message, got binary data");
  return boost::json::parse(received.data).as_object();
}

// Only an exception ends the loop. One deadline covers all the messages, so a peer that keeps
// sending cannot prolong the wait. Three messages and then a close with code 1000 give a count of
// 3 and return 1000.
int WsClient::wait_closed(std::chrono::milliseconds timeout, std::size_t* messages) {
  const Deadline deadline(timeout);
  std::size_t count = 0;
  try {
    for (;;) {
      if (deadline.passed() || !try_receive(deadline.left())) {
        throw std::runtime_error("connection still open after the deadline");
      }
      ++count;
    }
  } catch (const ConnectionClosed& closed) {
    if (messages != nullptr) *messages = count;
    return closed.code;
  }
}

const std::optional<std::string>& WsClient::relay_features() const { return _impl->relay_features; }

// The handler ignores its error, so closing a connection that has already failed does not throw;
// only a close that stays unfinished does.
void WsClient::close() {
  bool done = false;
  _impl->with_ws([&](auto& ws) {
    ws.async_close(websocket::close_code::normal, [&](boost::system::error_code) { done = true; });
  });
  _impl->must_finish(done, "close");
}

// Ends the TCP connection without a WebSocket close frame or a TLS goodbye, so the peer sees it
// vanish. Errors are ignored because the socket may already be gone.
void WsClient::drop() {
  _impl->with_ws([](auto& ws) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).socket().close(ignored);
  });
}

// For type "ping" and an empty payload the text is {"type":"ping","payload":{}}.
std::string control_text(const std::string& type, boost::json::object payload) {
  boost::json::object top;
  top["type"] = type;
  top["payload"] = std::move(payload);
  return boost::json::serialize(top);
}

// Yields sixteen loopback addresses, ending in 1 to 16: n = 17 gives 17 % 16 = 1, so the address
// ends in 2. Each source address has its own range of ports, which allows more connections to one
// server port.
asio::ip::address loopback_source(std::size_t n) {
  return asio::ip::make_address_v4(0x7F000001u + static_cast<unsigned>(n % 16));
}

asio::awaitable<std::unique_ptr<Ws>> connect_ws(unsigned short port, asio::ip::address source, int receive_buffer) {
  auto socket = loopback_socket(co_await asio::this_coro::executor, source, receive_buffer);
  co_await socket.async_connect(asio::ip::tcp::endpoint(LOOPBACK, port), asio::use_awaitable);
  // Small messages leave at once instead of waiting for earlier data to be acknowledged.
  socket.set_option(asio::ip::tcp::no_delay(true));
  auto ws = std::make_unique<Ws>(beast::tcp_stream(std::move(socket)));
  ws->read_message_max(16 * 1024 * 1024);
  co_await ws->async_handshake("127.0.0.1", "/", asio::use_awaitable);
  co_return ws;
}

asio::awaitable<std::string> read_text(Ws& ws) {
  beast::flat_buffer buffer;
  co_await ws.async_read(buffer, asio::use_awaitable);
  co_return beast::buffers_to_string(buffer.data());
}

// Session n takes sources 2n and 2n + 1, so n = 3 uses 6 and 7. The host's first message holds the
// id that the viewer then asks for. Any failed step throws out of the coroutine.
asio::awaitable<void> start_ws_session(unsigned short port, std::size_t n, WsPair& pair, int viewer_receive_buffer) {
  pair.viewer = co_await connect_ws(port, loopback_source(2 * n), viewer_receive_buffer);
  pair.host = co_await connect_ws(port, loopback_source(2 * n + 1));
  // Read and discarded, or the viewer's last read below would return this message instead.
  co_await read_text(*pair.viewer);
  const auto assign = boost::json::parse(co_await read_text(*pair.host));
  const std::string request = control_text("connect_request", {{"target_id", assign.at("payload").at("id")}});
  co_await pair.viewer->async_write(asio::buffer(request), asio::use_awaitable);
  co_await read_text(*pair.host);  // connect_request
  const std::string accept = control_text("connect_response", {{"accepted", true}});
  co_await pair.host->async_write(asio::buffer(accept), asio::use_awaitable);
  co_await read_text(*pair.host);  // session_started
  // Takes the viewer's answer off the stream, so that the caller's first read gets what follows
  // the setup.
  co_await read_text(*pair.viewer);
}

}  // namespace zuva::test
