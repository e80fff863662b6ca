// A small scripted WebSocket client for the relay tests: plain or TLS, every wait bounded by a
// deadline. One test thread only; it runs its own io_context inside each call.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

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
  Received receive(std::chrono::milliseconds timeout = 5s);  // throws std::runtime_error on timeout
  // The next message, which must be a control message; its top-level object.
  boost::json::object receive_control(std::chrono::milliseconds timeout = 5s);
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

}  // namespace zuva::test
