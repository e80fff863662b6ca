// How a message's bytes are handed to the WebSocket writer. Over TLS every write the library makes
// becomes a TLS record of its own, of at most 16 KiB, and the message's WebSocket header, a buffer
// of its own, went out alone: one tiny record and one more system call per frame. The message is
// split so that its header and its first piece fill one record exactly, which the library then
// joins; over plain TCP every piece goes out in one call anyway. Any thread.
#pragma once

#include <array>
#include <string>

#include <boost/asio/buffer.hpp>

namespace zuva {

std::array<boost::asio::const_buffer, 2> message_buffers(const std::string& data);

}  // namespace zuva
