// Clients of a test relay in the roles the protocol gives them. One test thread only.
#pragma once

#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "support/ws_client.hpp"

namespace zuva::test {

struct Peer {
  std::unique_ptr<WsClient> ws;
  std::string id;
  std::string token;  // set once a session started

  void send(const std::string& type, boost::json::object payload = {}) const;
  // The next message must be a control message of this type; returns its payload.
  boost::json::object expect(const std::string& type) const;
  // Returns once the relay has handled everything this peer sent before (it answers an invalid
  // message with an error, in order).
  void sync() const;
};

// Connects and reads the assign_id; receive_buffer as for WsClient.
Peer join(unsigned short port, const std::string& ca_file = {}, int receive_buffer = 0);

struct Pair {
  Peer host;
  Peer viewer;
};

// Two clients in a session: the viewer asks, the host accepts, both read session_started.
Pair start_session(unsigned short port, int viewer_receive_buffer = 0);
// The same for two clients already connected (through different paths, say).
Pair pair_up(Peer host, Peer viewer);

// A frame message with the given size of JPEG bytes, each byte the same mark.
std::string frame_bytes(std::size_t jpeg_size, unsigned char mark);

}  // namespace zuva::test
