// What the kernel says about a TCP socket's sending side.
#pragma once

#include <cstdint>
#include <optional>

namespace zuva {

struct TcpSendState {
  std::uint32_t unsent_bytes = 0;  // written by us, not yet sent
  std::uint32_t peer_window = 0;   // the receive window the peer last advertised
};

// Empty when the kernel cannot tell (not a TCP socket, or too old a kernel).
std::optional<TcpSendState> tcp_send_state(int socket);

}  // namespace zuva
