#include "relay/tcp_send_state.hpp"

// The kernel's own header: glibc's copy of tcp_info lacks the newer fields.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace zuva {

std::optional<TcpSendState> tcp_send_state(int socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  if (length < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) return std::nullopt;
  return TcpSendState{info.tcpi_notsent_bytes, info.tcpi_snd_wnd};
}

}  // namespace zuva
