/*
 * Checks how parse_ws_url splits a WebSocket URL and which strings it rejects by throwing. One
 * table lists the expected parts of good URLs together with the Host header built from them, the
 * other lists bad URLs.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "client/network/ws_url.hpp"

namespace zuva {
namespace {

struct GoodUrl {
  const char* url;
  bool secure;
  const char* host;
  const char* port;
  const char* path;
  const char* host_header;
};

class WsUrlGoodTest : public ::testing::TestWithParam<GoodUrl> {};

TEST_P(WsUrlGoodTest, SplitsIntoParts) {
  const GoodUrl& c = GetParam();
  const WsUrl url = parse_ws_url(c.url);
  EXPECT_EQ(url.secure, c.secure);
  EXPECT_EQ(url.host, c.host);
  EXPECT_EQ(url.port, c.port);
  EXPECT_EQ(url.path, c.path);
  EXPECT_EQ(url.host_header(), c.host_header);
}

// A missing port becomes 443 for wss and 80 for ws, and the header leaves out a default port even
// when the URL spells it out, as with :443 here. An IPv6 host loses its brackets and gets them
// back in the header. A query without a path gains a slash: "?q" becomes "/?q".
INSTANTIATE_TEST_SUITE_P(
    Urls, WsUrlGoodTest,
    ::testing::Values(GoodUrl{"wss://localhost:8765", true, "localhost", "8765", "/", "localhost:8765"},
                      GoodUrl{"ws://127.0.0.1:9000/relay?x=1", false, "127.0.0.1", "9000", "/relay?x=1",
                              "127.0.0.1:9000"},
                      GoodUrl{"wss://relay.example.org", true, "relay.example.org", "443", "/", "relay.example.org"},
                      GoodUrl{"ws://relay.example.org/", false, "relay.example.org", "80", "/", "relay.example.org"},
                      GoodUrl{"wss://relay.example.org:443/a/b", true, "relay.example.org", "443", "/a/b",
                              "relay.example.org"},
                      GoodUrl{"ws://[::1]:8080/p", false, "::1", "8080", "/p", "[::1]:8080"},
                      GoodUrl{"wss://host?q", true, "host", "443", "/?q", "host"}));

class WsUrlBadTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WsUrlBadTest, IsRejected) { EXPECT_THROW(parse_ws_url(GetParam()), std::runtime_error); }

// Ports 0 and 65536 lie just outside the valid 1 to 65535, and 12ab must not be read as 12. The
// scheme is case-sensitive, so WSS fails.
INSTANTIATE_TEST_SUITE_P(Urls, WsUrlBadTest,
                         ::testing::Values("http://localhost:8765", "localhost:8765", "", "wss://", "wss://:8765",
                                           "wss://host:", "wss://host:0", "wss://host:65536", "wss://host:12ab",
                                           "wss://user@host:1", "ws://[::1", "ws://[::1]x", "WSS://host"));

}  // namespace
}  // namespace zuva
