/*
 * Cuts a WebSocket URL into scheme, authority and path, then splits the authority into host and
 * port, and builds the Host header back from those parts. Parsing either fills every field,
 * defaults included, or throws with the URL and the reason.
 */
#include "client/network/ws_url.hpp"

#include <charconv>
#include <stdexcept>

namespace zuva {
namespace {

[[noreturn]] void fail(std::string_view url, const char* why) {
  throw std::runtime_error("Invalid server URL '" + std::string(url) + "': " + why);
}

// The whole text must be digits: "443x" stops early and fails the end check, while "0" and "70000"
// fail the range check.
bool valid_port(std::string_view port) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

}  // namespace

// Brackets return for a host with a colon, and the scheme's default port is dropped: host ::1 with
// port 8080 gives "[::1]:8080", a wss host on 443 just its name.
std::string WsUrl::host_header() const {
  const bool ipv6 = host.find(':') != std::string::npos;
  std::string header = ipv6 ? "[" + host + "]" : host;
  if (port != (secure ? "443" : "80")) header += ":" + port;
  return header;
}

WsUrl parse_ws_url(std::string_view url) {
  WsUrl result;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    result.secure = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    fail(url, "the scheme must be ws:// or wss://");
  }

  const std::size_t path_at = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_at);
  if (path_at != std::string_view::npos) {
    result.path = std::string(rest.substr(path_at));
    if (result.path.front() == '?') result.path.insert(0, "/");
  } else {
    result.path = "/";
  }
  if (authority.find('@') != std::string_view::npos) fail(url, "user information is not supported");

  std::string_view port;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) fail(url, "unclosed IPv6 literal");
    result.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(":")) fail(url, "junk after the IPv6 literal");
      port = after.substr(1);
      if (port.empty()) fail(url, "empty port");
    }
  } else {
    // Without a colon the position is npos, and substr then takes the whole authority as the host.
    const std::size_t colon = authority.rfind(':');
    result.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) fail(url, "empty port");
    }
  }
  if (result.host.empty()) fail(url, "no host");
  if (!port.empty() && !valid_port(port)) fail(url, "bad port");
  result.port = port.empty() ? (result.secure ? "443" : "80") : std::string(port);
  return result;
}

}  // namespace zuva
