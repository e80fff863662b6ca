// Clients of a test relay in the roles the protocol gives them. One test thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "shared/sealed_carrier.hpp"
#include "support/ws_client.hpp"

namespace zuva::test {

struct Peer {
  std::unique_ptr<WsClient> ws;
  std::string id;
  std::string token;  // set once a session started
  boost::json::object started;  // the session_started payload, once a session started

  void send(const std::string& type, boost::json::object payload = {}) const;
  // The next message must be a control message of this type; returns its payload.
  boost::json::object expect(const std::string& type) const;
  // Returns once the relay has handled everything this peer sent before (it answers an invalid
  // message with an error, in order).
  void sync() const;
};

// Connects and reads the assign_id; receive_buffer and features as for WsClient.
Peer join(unsigned short port, const std::string& ca_file = {}, int receive_buffer = 0,
          const std::optional<std::string>& features = std::nullopt);

struct Pair {
  Peer host;
  Peer viewer;
};

// The member names of a payload, in their order.
std::vector<std::string> keys_of(const boost::json::object& object);

// Two clients in a session: the viewer asks, the host accepts, both read session_started.
Pair start_session(unsigned short port, int viewer_receive_buffer = 0);
// The same for two clients already connected (through different paths, say).
Pair pair_up(Peer host, Peer viewer);
// The same with the X-Zuva-Features each side announces (none: a base client).
Pair start_session_announcing(unsigned short port, const std::optional<std::string>& host_features,
                              const std::optional<std::string>& viewer_features);

// The host sends 40 frames of 200 KB and a clipboard_update after every tenth while its viewer
// reads nothing; then the viewer reads everything. It must see every control message and the last
// frame, never an older frame after a newer one, never a frame ahead of a control message sent
// before it.
void expect_latest_wins_while_viewer_waits(const Peer& host, const Peer& viewer);

// A frame message with the given size of JPEG bytes, each byte the same mark.
std::string frame_bytes(std::size_t jpeg_size, unsigned char mark);
// A region update (binary tag 2) for a 640 by 480 screen: rects rectangles of 1 by 1 pixel along
// the top row, each with data_size bytes.
std::string region_bytes(std::uint32_t seq, std::size_t rects = 1, std::size_t data_size = 4);
// A sealed carrier (binary tag 3) as the relay sees it: the header, then inner_size + 16 bytes it
// cannot tell from ciphertext and its tag.
std::string sealed_bytes(SealedKind kind, std::uint64_t counter, std::size_t inner_size);

}  // namespace zuva::test
