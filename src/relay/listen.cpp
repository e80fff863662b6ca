/*
 * Takes an acceptor from closed to listening, with one error code carried through the steps so
 * that the first failure skips the rest and ends in one exception.
 */
#include "relay/listen.hpp"

#include <stdexcept>

namespace zuva {

void listen_on(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& endpoint,
               const std::string& option) {
  using boost::asio::ip::tcp;
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // Set before bind, which is when the system looks at it.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw std::runtime_error(option + ": cannot listen on " + endpoint.address().to_string() + ":" +
                             std::to_string(endpoint.port()) + ": " + ec.message());
  }
}

}  // namespace zuva
