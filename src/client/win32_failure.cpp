#include "client/win32_failure.hpp"

#include <windows.h>

#include <stdexcept>

#include <boost/system/system_category.hpp>

namespace zuva {

void throw_last_error(const std::string& what) {
  const DWORD error = GetLastError();
  // Boost's message for a Windows error is FormatMessageW's text in UTF-8 (BOOST_SYSTEM_USE_UTF8).
  throw std::runtime_error(what + ": " + boost::system::system_category().message(static_cast<int>(error)));
}

}  // namespace zuva
