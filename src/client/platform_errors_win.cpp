#include "client/platform_errors.hpp"

namespace zuva {

// Win32 reports every failure in the result of the call that failed; there is no asynchronous error
// stream to route.
void install_platform_error_handler() {}

}  // namespace zuva
