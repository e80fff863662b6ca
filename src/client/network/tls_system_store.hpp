// The platform's own store of trusted root certificates, put into a TLS client context. Network
// thread only.
#pragma once

#include <boost/asio/ssl/context.hpp>

namespace zuva {

// Throws std::runtime_error when the platform's store cannot be read.
void use_system_trust_store(boost::asio::ssl::context& context);

}  // namespace zuva
