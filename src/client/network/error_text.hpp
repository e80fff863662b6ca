// The text a log line gives for a failure. Any thread.
#pragma once

#include <exception>
#include <string>

namespace zuva {

// For a boost::system::system_error the error's message without its source location; otherwise what().
std::string error_text(const std::exception_ptr& failure);

}  // namespace zuva
