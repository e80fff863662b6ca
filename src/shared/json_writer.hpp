// Writes JSON in the exact wire form: ", " and ": " separators, pure ASCII with \uXXXX escapes
// (lower-case hex, surrogate pairs beyond U+FFFF), "/" left alone, members in insertion order.
#pragma once

#include <string>

#include <boost/json/value.hpp>

namespace zuva {

std::string write_json(const boost::json::value& value);

}  // namespace zuva
