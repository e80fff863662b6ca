// A scriptable WebSocket peer for client tests, plain or TLS, on 127.0.0.1. It runs on its own
// io_context thread; every public operation may be called from any other thread. Actions on a
// connection are queued and carried out in order on the server thread without blocking the caller,
// so a client driven from the calling thread can take part in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/client_frames.hpp"
#include "support/test_certificate.hpp"

namespace zuva::test {

class WsTestServer {
 public:
  // Plain WebSocket without a certificate, TLS with one.
  explicit WsTestServer(std::optional<TestCertificate> tls = std::nullopt);
  ~WsTestServer();
  WsTestServer(const WsTestServer&) = delete;
  WsTestServer& operator=(const WsTestServer&) = delete;

  unsigned short port() const;
  std::string url(const std::string& host = "127.0.0.1") const;  // ws://host:port or wss://host:port

  // Behaviour of connections accepted from now on.
  void set_refusing(bool refusing);            // true: the port is closed, connects are refused
  void set_handshaking(bool handshaking);      // false: TCP is accepted, then nothing is ever said
  void set_answering_pings(bool answering);    // false: nothing is read, so pings stay unanswered
  void set_close_after_handshake(bool close);  // true: a normal close right after the handshake
  // true: the client's frames are read raw and never answered (no pong, no closing handshake), and
  // the TCP connection stays until dropped; its messages and close codes are still recorded.
  void set_ignoring(bool ignoring);
  void set_greeting(std::optional<std::string> text);  // a text message sent right after the handshake
  // Unlike the modes above, this applies at once: every message read from now on is sent back.
  void set_echoing(bool echoing);

  // Actions on a connection, by index in the order of completed handshakes (-1: the latest at the call).
  void send_text(const std::string& text, int connection = -1);
  void send_binary(const std::vector<std::uint8_t>& bytes, int connection = -1);
  void close(int connection = -1);  // closing handshake, normal close code
  // A closing frame alone (normal code), written below the WebSocket layer: nothing waits for its answer.
  void send_close_frame(int connection = -1);
  void drop(int connection = -1);   // TCP closed without a WebSocket close
  void reset(int connection = -1);  // TCP reset

  // Observations.
  std::size_t connection_count() const;  // completed handshakes so far
  std::size_t tcp_accept_count() const;  // accepted TCP connections, handshaken or not
  std::vector<ReceivedMessage> received(int connection = -1) const;
  std::size_t received_count(int connection = -1) const;
  std::vector<int> close_codes(int connection = -1) const;  // close frames the client sent, in ignoring mode
  bool peer_gone(int connection = -1) const;  // the read side has ended (close, drop or error)
  std::size_t failed_actions(int connection = -1) const;  // queued actions that failed (peer gone)
  std::string server_name(int connection = -1) const;     // SNI the client sent; empty without TLS or SNI

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace zuva::test
