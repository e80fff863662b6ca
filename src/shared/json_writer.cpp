/*
 * Serialises a Boost.JSON value by appending to one string. write_value picks a writer by kind and
 * calls itself for elements and members, so the recursion is as deep as the nesting.
 */
#include "shared/json_writer.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "shared/utf8.hpp"

namespace zuva {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void put_u_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  out += HEX[(unit >> 12) & 0xF];
  out += HEX[(unit >> 8) & 0xF];
  out += HEX[(unit >> 4) & 0xF];
  out += HEX[unit & 0xF];
}

void write_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // decode_utf8 moves i past the character, which is why the loop header has no increment.
    const std::uint32_t cp = decode_utf8(text, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (cp >= 0x20 && cp <= 0x7E) {
      out += static_cast<char>(cp);
    } else if (cp <= 0xFFFF) {
      put_u_escape(out, cp);
    } else {
      const auto [high, low] = utf16_surrogates(cp);
      put_u_escape(out, high);
      put_u_escape(out, low);
    }
  }
  out += '"';
}

template <typename Number>
void write_number(std::string& out, Number number) {
  // 32 characters are enough for the longest 64-bit integer (20) and the longest shortest-form
  // double (24). to_chars adds no NUL, so result.ptr marks the end.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

void write_double(std::string& out, double number) {
  const std::size_t start = out.size();
  write_number(out, number);
  // to_chars writes 5.0 as "5", which would read back as an integer, so ".0" is added. The search
  // begins at start because earlier output may hold these letters; "n" matches inf and nan.
  if (out.find_first_of(".eEn", start) == std::string::npos) out += ".0";
}

void write_value(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: write_number(out, value.get_int64()); break;
    case boost::json::kind::uint64: write_number(out, value.get_uint64()); break;
    case boost::json::kind::double_: write_double(out, value.get_double()); break;
    case boost::json::kind::string: write_string(out, value.get_string()); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out += ", ";
        first = false;
        write_value(out, element);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : value.get_object()) {
        if (!first) out += ", ";
        first = false;
        // Keys take the same escaping as string values.
        write_string(out, member.key());
        out += ": ";
        write_value(out, member.value());
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string write_json(const boost::json::value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace zuva
