// Who gets a place on the relay: --max-clients counts every connection from its TCP accept, so
// upgrades that arrive together cannot pass the limit and connections still opening count too;
// a place comes back when its connection ends, however it ends; --max-per-address bounds the
// places one source address holds.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "relay/peers.hpp"
#include "support/relay_process.hpp"
#include "support/waiting.hpp"

namespace zuva::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

const std::string UPGRADE =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Raw TCP connections to the relay, driven together on one io_context with bounded waits.
class RawClients {
 public:
  tcp::socket& connect(unsigned short port, const char* source = "127.0.0.1") {
    auto& socket = _sockets.emplace_back(_io);
    socket.open(tcp::v4());
    socket.bind({asio::ip::make_address(source), 0});
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    return socket;
  }

  void send_to_all(const std::string& text) {
    for (auto& socket : _sockets) asio::write(socket, asio::buffer(text));
  }

  // The HTTP status each connection was answered with (0: none in time), all read at once.
  std::vector<int> statuses() {
    std::vector<std::string> heads(_sockets.size());
    std::vector<int> result(_sockets.size(), 0);
    for (std::size_t i = 0; i < _sockets.size(); ++i) {
      asio::async_read_until(_sockets[i], asio::dynamic_buffer(heads[i]), "\r\n\r\n",
                             [&, i](boost::system::error_code ec, std::size_t) {
                               if (!ec && heads[i].rfind("HTTP/1.1 ", 0) == 0) result[i] = std::stoi(heads[i].substr(9));
                             });
    }
    _run();
    return result;
  }

  // Waits for the relay to end every connection; true when all ended in time.
  bool all_ended() {
    std::size_t ended = 0;
    std::vector<std::string> sinks(_sockets.size());
    for (std::size_t i = 0; i < _sockets.size(); ++i) {
      asio::async_read(_sockets[i], asio::dynamic_buffer(sinks[i]),
                       [&](boost::system::error_code ec, std::size_t) { ended += ec == asio::error::eof; });
    }
    _run();
    return ended == _sockets.size();
  }

  void close_all() { _sockets.clear(); }

 private:
  void _run() {
    _io.restart();
    _io.run_for(std::chrono::seconds(10));
  }

  asio::io_context _io;
  std::vector<tcp::socket> _sockets;
};

int count(const std::vector<int>& values, int value) { return static_cast<int>(std::count(values.begin(), values.end(), value)); }

int refusal_status(unsigned short port) {
  try {
    WsClient client(port);
    return 101;
  } catch (const HandshakeRefused& refused) {
    return refused.status;
  }
}

TEST(Admission, ThirtySimultaneousUpgradesGetExactlyThreePlaces) {
  RelayProcess relay({"--plain", "--max-clients", "3"});
  RawClients clients;
  for (int i = 0; i < 30; ++i) clients.connect(relay.port());
  clients.send_to_all(UPGRADE);
  const std::vector<int> statuses = clients.statuses();
  EXPECT_EQ(count(statuses, 101), 3);
  EXPECT_EQ(count(statuses, 503), 27);
  EXPECT_EQ(refusal_status(relay.port()), 503);  // the three keep their places

  clients.close_all();
  ASSERT_TRUE(relay.wait_for_log("disconnected", 5s, 3));
  std::vector<Peer> peers;
  for (int i = 0; i < 3; ++i) peers.push_back(join(relay.port()));
  EXPECT_EQ(refusal_status(relay.port()), 503);
  peers.back().sync();
}

TEST(Admission, ConnectionsStillOpeningHoldTheirPlaces) {
  RelayProcess relay({"--plain", "--max-clients", "2", "--handshake-timeout", "0.5"});
  RawClients silent;
  silent.connect(relay.port());
  silent.connect(relay.port());
  EXPECT_EQ(refusal_status(relay.port()), 503);
  EXPECT_TRUE(relay.wait_for_log("Refused a connection from 127.0.0.1:"));
  ASSERT_TRUE(silent.all_ended());  // the handshake deadline ends both, and their places come back
  const Peer first = join(relay.port());
  const Peer second = join(relay.port());
  second.sync();
}

struct FailedOpening {
  const char* name;
  std::string sent;
};

void PrintTo(const FailedOpening& c, std::ostream* out) { *out << c.name; }

class PlaceComesBack : public testing::TestWithParam<FailedOpening> {};

TEST_P(PlaceComesBack, AfterAnOpeningThatFails) {
  RelayProcess relay({"--plain", "--max-clients", "1", "--handshake-timeout", "0.3"});
  RawClients failing;
  failing.connect(relay.port());
  failing.send_to_all(GetParam().sent);
  ASSERT_TRUE(failing.all_ended());
  // The place comes back once the relay is done with the failed opening, which on another of its
  // threads can be a moment after the client saw its connection end.
  std::optional<Peer> peer;
  ASSERT_TRUE(eventually(
      [&] {
        try {
          peer.emplace(join(relay.port()));
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      std::chrono::seconds(5)));
  EXPECT_EQ(refusal_status(relay.port()), 503);  // and the limit still stands
  peer->sync();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlaceComesBack,
    testing::Values(FailedOpening{"silent", ""}, FailedOpening{"partial", "GET / HTTP/1.1\r\nHost: x\r\n"},
                    FailedOpening{"plain_http", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
                    FailedOpening{"not_http", "\x16\x03\x01 hello\r\n\r\n"},
                    FailedOpening{"wrong_version", std::string(UPGRADE).replace(UPGRADE.find("Version: 13"), 11,
                                                                                "Version: 12")}),
    [](const testing::TestParamInfo<FailedOpening>& info) { return std::string(info.param.name); });

TEST(Admission, OneAddressGetsNoMoreThanItsShare) {
  RelayProcess relay({"--plain", "--max-per-address", "2"});
  const Peer first = join(relay.port());
  const Peer second = join(relay.port());
  EXPECT_EQ(refusal_status(relay.port()), 503);
  EXPECT_TRUE(relay.wait_for_log("connections from its address (limit 2)"));
  RawClients elsewhere;  // another machine, as loopback lets a test be
  elsewhere.connect(relay.port(), "127.0.0.2");
  elsewhere.connect(relay.port(), "127.0.0.2");
  elsewhere.connect(relay.port(), "127.0.0.2");
  elsewhere.send_to_all(UPGRADE);
  const std::vector<int> statuses = elsewhere.statuses();
  EXPECT_EQ(count(statuses, 101), 2);
  EXPECT_EQ(count(statuses, 503), 1);
  second.sync();
}

}  // namespace
}  // namespace zuva::test
