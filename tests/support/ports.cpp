/*
 * Finds and probes loopback ports with short-lived sockets that close when each function returns.
 */
#include "support/ports.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace zuva::test {

unsigned short free_port() {
  boost::asio::io_context io;
  // Port 0 lets the kernel choose; closing the acceptor on return frees the port for the caller.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

bool port_answers(unsigned short port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

}  // namespace zuva::test
