// A viewer on a slow but live link, with the relay's keepalive timers scaled down: its pings go
// out between the fragments of a long frame and their deadline starts once they are written, so
// the frame arrives and the connection stays; a viewer that reads nothing is still closed.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "support/test_certificate.hpp"
#include "relay/peers.hpp"
#include "support/relay_process.hpp"
#include "support/tcp_proxy.hpp"

namespace zuva::test {
namespace {

constexpr std::size_t LINK_RATE = 100 * 1024;  // bytes per second towards the viewer

// A client answers pings only while a read of it is in progress: the host, which expects nothing,
// keeps one going while the test waits for something else.
template <class Done>
bool wait_answering(const Peer& host, Done done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (auto unexpected = host.ws->try_receive(5ms)) ADD_FAILURE() << "host got " << unexpected->data.size() << " bytes";
  }
  return true;
}

class SlowLink : public testing::TestWithParam<bool> {
 protected:
  ~SlowLink() override { std::filesystem::remove_all(_dir); }
  // The relay's arguments, plain or with TLS; ca is then the certificate to trust.
  std::vector<std::string> relay_args(std::string& ca) {
    std::vector<std::string> args = {"--ping-interval", "0.5", "--pong-timeout", "3"};
    if (!GetParam()) {
      args.push_back("--plain");
      return args;
    }
    make_certificate_dir(_dir);
    ca = _dir + "/server.crt";
    args.insert(args.end(), {"--cert", ca, "--key", _dir + "/server.key"});
    return args;
  }

 private:
  const std::string _dir = std::filesystem::temp_directory_path() / ("zuva-slow-link-" + std::to_string(getpid()));
};

TEST_P(SlowLink, AMegabyteFrameArrivesWhilePingsKeepTheViewer) {
  // A ping due after 0.5 s that had to wait behind the whole frame (about ten seconds here) would
  // miss its 3 s deadline by far.
  std::string ca;
  RelayProcess relay(relay_args(ca));
  // A fiftieth of a second queued before the link: the relay feels its back-pressure soon.
  TcpProxy link(0, relay.port(), {}, {.bytes_per_second = LINK_RATE, .queue_bytes = LINK_RATE / 50});
  Peer host = join(relay.port(), ca);
  const Pair pair = pair_up(std::move(host), join(link.port(), ca));
  const std::string frame = frame_bytes(1'000'000, 7);
  const auto sent = std::chrono::steady_clock::now();
  pair.host.ws->send_binary(frame);
  std::optional<Received> received;
  ASSERT_TRUE(wait_answering(pair.host, [&] { return (received = pair.viewer.ws->try_receive(20ms)).has_value(); }, 60s));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_FALSE(received->text);
  EXPECT_EQ(received->data, frame);
  EXPECT_GT(seconds, 0.5 * frame.size() / LINK_RATE) << "the link was not slow";
  EXPECT_EQ(relay.log().find("answered no ping"), std::string::npos) << relay.log();
  // Still the same connection: the next frame follows on it.
  pair.host.ws->send_binary(frame_bytes(100, 8));
  EXPECT_EQ(pair.viewer.ws->receive(10s).data, frame_bytes(100, 8));
  EXPECT_EQ(count_occurrences(relay.log(), "connected from"), 2u);
  std::printf("1 MB frame over %zu KiB/s (%s): %.1f s\n", LINK_RATE / 1024, GetParam() ? "wss" : "ws", seconds);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, SlowLink, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "tls" : "plain"; });

TEST(DeafViewer, AViewerThatReadsNothingIsClosedThoughItsPingCannotBeWritten) {
  RelayProcess relay({"--plain", "--ping-interval", "0.2", "--pong-timeout", "1"});
  const Pair pair = start_session(relay.port(), 16 * 1024);
  pair.host.ws->send_binary(frame_bytes(5'000'000, 3));  // more than every buffer on the way holds
  ASSERT_TRUE(wait_answering(pair.host, [&] { return relay.wait_for_log("lost its connection", 0ms); }, 10s));
  EXPECT_EQ(count_occurrences(relay.log(), "answered no ping"), 1u) << relay.log();
  EXPECT_EQ(pair.viewer.ws->wait_closed(10s), -1);
  pair.host.sync();
}

}  // namespace
}  // namespace zuva::test
