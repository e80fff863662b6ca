// Opening a listening TCP socket for the relay's ports. io_context thread only.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace zuva {

// Opens, binds (reusing the address) and listens. Throws std::runtime_error naming the option
// (such as "--listen") and the address when any step fails.
void listen_on(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& endpoint,
               const std::string& option);

}  // namespace zuva
