// Splitting ws:// and wss:// URLs into their parts. Plain values; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zuva {

struct WsUrl {
  bool secure = false;  // wss://
  std::string host;     // without the brackets of an IPv6 literal
  std::string port;     // "80" / "443" when the URL names none
  std::string path;     // "/" when the URL names none; the query, if any, is kept

  std::string host_header() const;  // host[:port] as the Host header wants it
};

// Throws std::runtime_error for another scheme, a missing host or a bad port.
WsUrl parse_ws_url(std::string_view url);

}  // namespace zuva
