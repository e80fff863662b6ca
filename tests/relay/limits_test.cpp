// Bad input and faults against the real relay: garbage, oversized messages, silent and dead
// connections, the client limit, a flood of connections, a client that never reads, TLS,
// shutdown by signal, and what the log must never hold.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <sys/wait.h>

#include "support/ports.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>

#include "relay/peers.hpp"
#include "support/relay_process.hpp"
#include "support/test_certificate.hpp"

namespace zuva::test {
namespace {

namespace asio = boost::asio;

// The parameter is the text of one WebSocket message, sent exactly as it stands.
class Garbage : public testing::TestWithParam<std::string> {};

TEST_P(Garbage, IsAnsweredWithAnErrorAndTheConnectionStaysOpen) {
  RelayProcess relay;
  const Peer peer = join(relay.port());
  peer.ws->send_text(GetParam());
  EXPECT_EQ(peer.expect("error").at("message").as_string(), "Neispravna poruka.");
  // The second round shows that the first error did not close the connection or leave it in
  // another state.
  peer.ws->send_text(GetParam());
  EXPECT_EQ(peer.expect("error").at("message").as_string(), "Neispravna poruka.");
}

// Covers text that is not JSON, JSON that is not an object, a type that is absent or not a string,
// and unknown types. The upper-case CONNECT_REQUEST shows that type names are case-sensitive.
INSTANTIATE_TEST_SUITE_P(Table, Garbage,
                         testing::Values("not json", "", "{", "[1, 2]", "\"text\"", "{}", R"({"payload": {}})",
                                         R"({"type": 5})", R"({"type": null, "payload": {}})",
                                         R"({"type": "nonsense", "payload": {}})",
                                         R"({"type": "CONNECT_REQUEST", "payload": {}})"));

// Bad JSON gets an error answer, but a text message that is not UTF-8 breaks the WebSocket
// protocol itself, so the connection is closed with 1007 (invalid payload data). Other clients
// must not notice.
TEST(Limits, TextThatIsNotUtf8FailsTheWebSocketWith1007) {
  RelayProcess relay;
  const Peer bad = join(relay.port());
  const Peer other = join(relay.port());
  bad.ws->send_text("{\"type\": \"\xff\xfe\"}");
  EXPECT_EQ(bad.ws->wait_closed(), 1007);
  other.sync();
}

// The limit is 10 MiB, 10 x 1024 x 1024 = 10,485,760 bytes. A message of exactly that size leaves
// the connection open; one byte more closes it with 1009 (message too big).
TEST(Limits, MessageOverTheLimitIsClosedWith1009AndOneAtTheLimitIsTaken) {
  RelayProcess relay;
  const Peer fine = join(relay.port());
  fine.ws->send_binary(std::string(10'485'760, '\x01'));  // outside a session: dropped, not fatal
  fine.sync();
  const Peer big = join(relay.port());
  big.ws->send_text(std::string(10'485'761, ' '));
  EXPECT_EQ(big.ws->wait_closed(), 1009);
  fine.sync();
}

TEST(Limits, ConnectionThatNeverCompletesItsHandshakeIsClosed) {
  RelayProcess relay({"--plain", "--handshake-timeout", "0.3"});
  asio::io_context io;
  asio::ip::tcp::socket silent(io);
  silent.connect({asio::ip::make_address("127.0.0.1"), relay.port()});
  asio::ip::tcp::socket partial(io);
  partial.connect({asio::ip::make_address("127.0.0.1"), relay.port()});
  // The blank line that would end the request is left out, so the relay goes on waiting for
  // headers. The other socket sends nothing at all; both must fall to the same timeout.
  asio::write(partial, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n")));
  for (auto* socket : {&silent, &partial}) {
    char byte;
    boost::system::error_code ec;
    asio::read(*socket, asio::buffer(&byte, 1), ec);  // returns once the relay closes it
    // End of file means an orderly close without a single byte of answer. A reply would have
    // filled the byte and left the error code clear.
    EXPECT_EQ(ec, asio::error::eof);
  }
  const Peer peer = join(relay.port());  // the relay is fine
  peer.sync();
}

TEST(Limits, PlainHttpIsRefused) {
  RelayProcess relay;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), relay.port()});
  // The request is complete but asks for no WebSocket upgrade, so it must be answered at once and
  // not left to the handshake timeout.
  asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
  std::string answer;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  // The read runs until the relay closes the connection, so its error code is expected and not
  // checked. Calling rfind from position 0 tests whether the answer starts with the status line.
  EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
}

TEST(Limits, ConnectionThatAnswersNoPingsIsClosedAndOneThatDoesStays) {
  RelayProcess relay({"--plain", "--ping-interval", "0.1", "--pong-timeout", "0.3"});
  const Peer deaf = join(relay.port());   // reads nothing, so pongs nothing
  const Peer awake = join(relay.port());  // keeps a read going, which answers pings
  // Watch for two seconds: the deaf one goes after about 0.4 s, the awake one never.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    // Each call keeps a read going for 50 ms, during which pings are answered. A result would be a
    // message or a close, and neither may come.
    EXPECT_FALSE(awake.ws->try_receive(std::chrono::milliseconds(50)));
  }
  EXPECT_EQ(count_occurrences(relay.log(), "answered no ping"), 1u) << relay.log();
  EXPECT_EQ(deaf.ws->wait_closed(), -1);
  awake.sync();
}

TEST(Limits, ClientsBeyondTheLimitAreRefusedAtTheHandshake) {
  RelayProcess relay({"--plain", "--max-clients", "2"});
  const Peer first = join(relay.port());
  // Held by pointer so that it can be destroyed in the middle of the test to free its place.
  auto second = std::make_unique<Peer>(join(relay.port()));
  try {
    WsClient third(relay.port());
    FAIL() << "third client accepted";
  } catch (const HandshakeRefused& refused) {
    EXPECT_EQ(refused.status, 503);
  }
  second->ws->close();
  second.reset();
  // The place is free only once the relay has noticed the departure; a fourth client that came
  // sooner could be refused.
  ASSERT_TRUE(relay.wait_for_log("disconnected"));
  const Peer fourth = join(relay.port());
  fourth.sync();
}

TEST(Limits, AThousandConnectionsOpenedAndDroppedAtOnce) {
  // All clients share 127.0.0.1. The pair, 500 WebSocket clients and 500 bare sockets make 1,002
  // connections, which the raised limit of 2,000 lets in.
  RelayProcess relay({"--plain", "--max-per-address", "2000"});
  const Pair pair = start_session(relay.port());
  {
    std::vector<std::unique_ptr<WsClient>> clients;
    asio::io_context io;
    // Declared after the io_context it uses, so the sockets are destroyed first when the block
    // ends. That end is also what closes the bare connections, which never began a handshake.
    std::vector<asio::ip::tcp::socket> raw;
    for (int i = 0; i < 500; ++i) clients.push_back(std::make_unique<WsClient>(relay.port()));
    for (int i = 0; i < 500; ++i) {
      raw.emplace_back(io);
      raw.back().connect({asio::ip::make_address("127.0.0.1"), relay.port()});
    }
    for (auto& client : clients) client->drop();
  }
  // 500 is the number of WebSocket clients dropped above, so the checks that follow run after the
  // relay has dealt with all of their departures.
  ASSERT_TRUE(relay.wait_for_log("disconnected", std::chrono::seconds(10), 500));
  EXPECT_TRUE(relay.running());
  pair.host.ws->send_binary(frame_bytes(100, 6));
  EXPECT_EQ(static_cast<unsigned char>(pair.viewer.ws->receive().data.at(9)), 6);
  const Pair another = start_session(relay.port());
  another.viewer.send("select_monitor", {{"index", 1}});
  another.host.expect("select_monitor");
}

TEST(Limits, ViewerThatNeverReadsIsClosedAsTooSlowAndNobodyElseNotices) {
  RelayProcess relay;
  const Pair slow = start_session(relay.port());
  const Pair other = start_session(relay.port());
  const std::string chunk(1'000'000, 'x');
  constexpr int MESSAGES = 60;  // 60 MB of control messages, more than the queue and socket buffers hold
  for (int i = 0; i < MESSAGES; ++i) {
    slow.host.send("clipboard_update", {{"text", chunk}});
    // A frame through the other session after every tenth chunk shows that the growing queue of
    // the slow viewer holds nobody else up.
    if (i % 10 == 0) {
      other.host.ws->send_binary(frame_bytes(1000, static_cast<unsigned char>(i)));
      EXPECT_EQ(static_cast<unsigned char>(other.viewer.ws->receive().data.at(9)), i);
    }
  }
  // The viewer must not read before this point. Reading would drain the queue, and the relay would
  // have no reason to close it.
  ASSERT_TRUE(relay.wait_for_log("reads too slowly"));
  std::size_t received = 0;
  EXPECT_EQ(slow.viewer.ws->wait_closed(std::chrono::seconds(10), &received), -1);
  // Fewer than 60 messages arrive: the relay gives up what is still queued when it closes the
  // viewer. The -1 stands where the orderly closes above give a status such as 1009.
  EXPECT_LT(received, static_cast<std::size_t>(MESSAGES));
  slow.host.sync();
  other.viewer.send("clipboard_update", {{"text", "fine"}});
  EXPECT_EQ(other.host.expect("clipboard_update").at("text").as_string(), "fine");
}

// Two separate certificates, the second in a folder inside the first one's, so removing dir cleans
// up both. The process ID in the name keeps test processes that run side by side apart.
class TlsRelay : public testing::Test {
 protected:
  const std::string dir = make_certificate_dir(std::filesystem::temp_directory_path() /
                                           ("zuva-relay-tls-" + std::to_string(getpid())));
  const std::string other = make_certificate_dir(dir + "/other");
  ~TlsRelay() override { std::filesystem::remove_all(dir); }
};

TEST_F(TlsRelay, ServesWssWithTheGivenCertificateOnly) {
  RelayProcess relay({"--cert", dir + "/server.crt", "--key", dir + "/server.key"});
  EXPECT_TRUE(relay.wait_for_log("(wss)"));
  const Peer host = join(relay.port(), dir + "/server.crt");
  const Peer viewer = join(relay.port(), dir + "/server.crt");
  viewer.send("connect_request", {{"target_id", host.id}});
  host.expect("connect_request");
  // A client that trusts the other certificate must reject this relay. Like the plain connection
  // on the next line, it fails while the connection is being opened.
  EXPECT_THROW(WsClient(relay.port(), other + "/server.crt"), HandshakeRefused);
  EXPECT_THROW(WsClient(relay.port()), HandshakeRefused);  // plain ws:// to a TLS port
  host.sync();
}

// The relay hands a message to TLS in two pieces, the first filling one record with the header:
// sizes about each split point (a 16 KiB record less a header of 2, 4 or 10 bytes), about the
// header's own size steps, and past the one-frame limit all arrive byte for byte.
TEST_F(TlsRelay, MessagesOfEverySizeAboutARecordArriveWhole) {
  RelayProcess relay({"--cert", dir + "/server.crt", "--key", dir + "/server.key"});
  const Pair pair = pair_up(join(relay.port(), dir + "/server.crt"), join(relay.port(), dir + "/server.crt"));
  unsigned char mark = 0;
  // A record holds 16,384 bytes, so headers of 10, 4 and 2 bytes put the splits at 16,374, 16,380
  // and 16,382. The header itself grows between 125 and 126 and between 65,535 and 65,536.
  for (const std::size_t size : {10, 125, 126, 16'373, 16'374, 16'375, 16'380, 16'381, 16'382, 65'535, 65'536,
                                 170'000, 300'000}) {
    // frame_bytes adds a nine-byte header, so size - 9 gives a message of exactly the wanted size;
    // size 10 carries one payload byte. The new mark each time tells a frame from the one before
    // it.
    const std::string frame = frame_bytes(size - 9, ++mark);
    pair.host.ws->send_binary(frame);
    EXPECT_EQ(pair.viewer.ws->receive().data, frame) << size << " bytes";
  }
}

TEST_F(TlsRelay, BadCertificateFilesStopTheStartWithAClearMessage) {
  // The shell merges the error output into the captured text and appends the relay's exit code as
  // rc=N, so one string holds both things to check.
  const auto result = run_command({"sh", "-c", relay_binary() + " --listen 127.0.0.1:0 --cert " + dir +
                                                   "/missing.crt --key " + dir + "/server.key 2>&1; echo rc=$?"});
  EXPECT_NE(result.output.find("cannot load certificate"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("rc=1"), std::string::npos) << result.output;
  // Both files exist here, but the key belongs to the other certificate. The pair must be refused
  // at the start, not at the first client.
  const auto mismatch = run_command({"sh", "-c", relay_binary() + " --listen 127.0.0.1:0 --cert " + dir +
                                                     "/server.crt --key " + other + "/server.key 2>&1; echo rc=$?"});
  EXPECT_NE(mismatch.output.find("cannot load private key"), std::string::npos) << mismatch.output;
  EXPECT_NE(mismatch.output.find("rc=1"), std::string::npos) << mismatch.output;
}

TEST(Options, BadValuesExitNonZeroWithAMessage) {
  for (const std::string args : {"--plain --max-clients many", "--plain --resume-grace -3", "", "--plain --bogus"}) {
    const auto result = run_command({"sh", "-c", relay_binary() + " " + args + " 2>&1; echo rc=$?"});
    EXPECT_NE(result.output.find("zuva-relay: "), std::string::npos) << args << ": " << result.output;
    // Bad options exit with 2, while certificate files that cannot be loaded exit with 1.
    EXPECT_NE(result.output.find("rc=2"), std::string::npos) << args << ": " << result.output;
  }
  const auto help = run_command({relay_binary(), "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("--resume-grace SECONDS"), std::string::npos);
  EXPECT_EQ(help.output.find("--ping-interval"), std::string::npos);  // test-only settings stay hidden
}

// The parameter is the signal that stops the relay; both signals must lead to the same orderly
// end.
class Shutdown : public testing::TestWithParam<int> {};

TEST_P(Shutdown, ClosesEveryConnectionNormallyAndExitsZero) {
  RelayProcess relay;
  const Pair pair = start_session(relay.port());
  const Peer idle = join(relay.port());
  asio::io_context io;
  asio::ip::tcp::socket opening(io);  // still in its handshake
  opening.connect({asio::ip::make_address("127.0.0.1"), relay.port()});
  ASSERT_EQ(::kill(relay.pid(), GetParam()), 0);
  // 1000 is the normal close status, so clients can tell a planned stop from a lost connection.
  for (const Peer* peer : {&pair.host, &pair.viewer, &idle}) EXPECT_EQ(peer->ws->wait_closed(), 1000);
  const int status = relay.stop(GetParam());  // already on its way out; a second signal changes nothing
  // WIFEXITED is false for a process killed by a signal, so this shows that the relay handled the
  // signal and returned by itself.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The process has ended and can write nothing more, so the line must be there already and no
  // waiting time is given.
  EXPECT_TRUE(relay.wait_for_log("Relay stopped", std::chrono::milliseconds(0)));
}

INSTANTIATE_TEST_SUITE_P(Signals, Shutdown, testing::Values(SIGTERM, SIGINT));

TEST(Logging, TokensNeverReachTheLog) {
  RelayProcess relay({"--plain", "--resume-grace", "5"});
  Pair pair = start_session(relay.port());
  pair.viewer.ws->drop();
  ASSERT_TRUE(relay.wait_for_log("lost its connection"));
  Peer back = join(relay.port());
  back.send("reconnect_request", {{"session_token", pair.viewer.token}});
  back.expect("assign_id");
  const std::string rotated(back.expect("reconnect_accepted").at("session_token").as_string());
  // This connection already has a session, so the request is refused. It puts a token through the
  // error path, which must not log it either.
  back.send("reconnect_request", {{"session_token", pair.host.token}});
  back.expect("error");
  const std::string log = relay.log();
  // Shows that the log does cover the resume; otherwise finding no token in it would prove
  // nothing.
  EXPECT_NE(log.find("resumed its session"), std::string::npos);
  for (const std::string& token : {pair.host.token, pair.viewer.token, rotated}) {
    EXPECT_EQ(log.find(token), std::string::npos) << token;
  }
}

TEST(Logging, LinesFollowTheClientFormatAndWarningHidesInfo) {
  RelayProcess info;
  const Peer peer = join(info.port());
  peer.sync();
  ASSERT_TRUE(info.wait_for_log("connected from 127.0.0.1"));
  // Date and time take 19 characters, so the comma stands at 19, the milliseconds at 20 to 22, and
  // " [INFO] " fills the eight from 23. The length check below keeps substr from throwing on a
  // short line.
  const std::string first_line = info.log().substr(0, info.log().find('\n'));
  // "YYYY-MM-DD HH:MM:SS,mmm [INFO] Relay listening on ..."
  EXPECT_EQ(first_line.size() > 31 ? first_line.substr(19, 1) + first_line.substr(23, 8) : "", ", [INFO] ")
      << first_line;

  // At warning level the relay does not log where it listens: give it a port. (Its readiness probe
  // holds a place until the relay sees it close, so the warning here is not a refusal.)
  RelayProcess warning({"--plain", "--log-level", "warning"}, free_port());
  const Peer big = join(warning.port());
  big.ws->send_text(std::string(10'485'761, ' '));
  EXPECT_EQ(big.ws->wait_closed(), 1009);
  // The warning proves that this relay does write its log, so the absence of [INFO] comes from the
  // level and not from an empty log.
  ASSERT_TRUE(warning.wait_for_log("[WARNING] Connection from"));
  EXPECT_EQ(warning.log().find("[INFO]"), std::string::npos) << warning.log();
}

}  // namespace
}  // namespace zuva::test
