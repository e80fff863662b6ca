#include "client/network/tls_system_store.hpp"

namespace zuva {

// OpenSSL's default places are the distribution's certificate bundle.
void use_system_trust_store(boost::asio::ssl::context& context) { context.set_default_verify_paths(); }

}  // namespace zuva
