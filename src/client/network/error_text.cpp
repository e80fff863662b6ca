/*
 * Rethrows a stored exception to pick its text by type; system_error is caught first because it
 * derives from std::exception.
 */
#include "client/network/error_text.hpp"

#include <boost/system/system_error.hpp>

namespace zuva {

std::string error_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    return e.code().message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace zuva
