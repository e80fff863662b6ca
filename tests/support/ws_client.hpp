// WebSocket clients on loopback for the tests and benchmarks of the relay and the App. WsClient is
// scripted from one test thread: plain or TLS, every wait bounded by a deadline, running its own
// io_context inside each call. connect_ws and read_text are coroutines for benchmarks that drive
// many connections on their own io_context, on that context's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/object.hpp>

namespace zuva::test {

using namespace std::chrono_literals;

struct Received {
  bool text = true;
  std::string data;
};

// The connection ended while a message was awaited; code is the close code, or -1 when the
// connection was dropped without a close frame.
class ConnectionClosed : public std::runtime_error {
 public:
  ConnectionClosed(int code, const std::string& what) : std::runtime_error(what), code(code) {}
  int code;
};

// The server answered the upgrade with an HTTP status instead of 101 (0 when no answer came).
class HandshakeRefused : public std::runtime_error {
 public:
  HandshakeRefused(int status, const std::string& what) : std::runtime_error(what), status(status) {}
  int status;
};

class WsClient {
 public:
  // ca_file empty: ws://; otherwise wss:// verifying the server against ca_file. receive_buffer:
  // SO_RCVBUF in bytes, or 0 for the kernel's own (growing) buffer. features: the value of the
  // upgrade request's X-Zuva-Features header, or none for a base client.
  explicit WsClient(unsigned short port, const std::string& ca_file = {}, std::chrono::milliseconds timeout = 5s,
                    int receive_buffer = 0, const std::optional<std::string>& features = std::nullopt);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  void send_text(const std::string& text);
  void send_binary(const std::string& bytes);
  // The next message, or nullopt when none came in time. A read in progress stays in progress
  // (and keeps answering pings) until a later call collects it. Throws ConnectionClosed.
  std::optional<Received> try_receive(std::chrono::milliseconds timeout);
  // Throws std::runtime_error on timeout. The default is meant for a loaded machine: no test counts
  // on it passing, it only ends a wait for what should have come.
  Received receive(std::chrono::milliseconds timeout = 15s);
  // The next message, which must be a control message; its top-level object.
  boost::json::object receive_control(std::chrono::milliseconds timeout = 15s);
  // Reads until the connection ends; returns the close code (-1 when dropped). Counts what came.
  int wait_closed(std::chrono::milliseconds timeout = 5s, std::size_t* messages = nullptr);
  // The X-Zuva-Features header of the relay's 101 response, if it had one.
  const std::optional<std::string>& relay_features() const;
  void close();  // a normal close handshake
  void drop();   // the TCP connection goes away without a close

 private:
  void _send(const std::string& data, bool binary);
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// The JSON text of a control message as a client writes it.
std::string control_text(const std::string& type, boost::json::object payload = {});

using Ws = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// A loopback source address 127.0.0.(1 + n % 16), so that many connections never run out of ports.
boost::asio::ip::address loopback_source(std::size_t n);
// Connects to ws://127.0.0.1:port from the given source and completes the WebSocket handshake;
// receive_buffer as for WsClient.
boost::asio::awaitable<std::unique_ptr<Ws>> connect_ws(unsigned short port, boost::asio::ip::address source,
                                                       int receive_buffer = 0);
// Reads one message; returns its text (throws on failure).
boost::asio::awaitable<std::string> read_text(Ws& ws);

struct WsPair {
  std::unique_ptr<Ws> host;
  std::unique_ptr<Ws> viewer;
};

// A viewer and a host, from loopback sources 2n and 2n + 1, in a session: the viewer asks, the host
// accepts, both read session_started. viewer_receive_buffer as for connect_ws.
boost::asio::awaitable<void> start_ws_session(unsigned short port, std::size_t n, WsPair& pair,
                                              int viewer_receive_buffer = 0);

}  // namespace zuva::test
