// Decides when a client's next frame may start. A frame is only started once the client has room
// for it: the kernel has sent nearly all of the last one, and the client's receive window is open
// again (it has read what it was given). Until then the frame waits in the outbox, where a newer
// one replaces it, so that a slow viewer gets the newest frame rather than one that queued in the
// sockets. One per connection, on the hub's thread; the connection's own thread reads the socket's
// state and hands it over.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "relay/tcp_send_state.hpp"

namespace zuva {

enum class FrameStart {
  now,
  hold,   // look again a little later
  probe,  // send a ping first: its acknowledgement brings the client's current window
};

class FrameGate {
 public:
  // state: the socket's as tcp_send_state() read it, when the writer last became free.
  FrameStart check(const std::optional<TcpSendState>& state, std::size_t frame_size);

 private:
  std::uint32_t _widest_window = 0;
  std::chrono::steady_clock::time_point _last_probe{};
};

}  // namespace zuva
