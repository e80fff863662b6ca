#include "relay/message_buffers.hpp"

namespace zuva {
namespace {

// The most a TLS record carries, and the most the library joins into one write.
constexpr std::size_t RECORD_BYTES = 16 * 1024;

// The header of a WebSocket frame of this payload that a server sends (never masked).
std::size_t header_bytes(std::size_t payload) {
  if (payload < 126) return 2;
  return payload <= 0xFFFF ? 4 : 10;
}

}  // namespace

std::array<boost::asio::const_buffer, 2> message_buffers(const std::string& data) {
  const std::size_t header = header_bytes(data.size());
  const std::size_t first = header + data.size() > RECORD_BYTES ? RECORD_BYTES - header : data.size();
  return {boost::asio::buffer(data.data(), first), boost::asio::buffer(data.data() + first, data.size() - first)};
}

}  // namespace zuva
