/*
 * Runs a client connection against a test WebSocket server and checks what it delivers, what it
 * sends and how it ends. A test sets callbacks, settings and server behaviour first, then opens
 * the probe, or connects and listens in two steps when the moment between them matters. It then
 * drives the client's loop until a condition holds or a time limit passes. Results come from the
 * probe's controls, frames and disconnect count, from the captured log and from what the server
 * received. Parameterised suites run one body over tables of faults, binaries and closes, and over
 * ws and wss.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/system/system_error.hpp>

#include "client/network/connection.hpp"
#include "network_test_support.hpp"
#include "support/stderr_capture.hpp"
#include "support/ws_test_server.hpp"

namespace zuva {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::clipboard;
using test::ClientLoop;
using test::ConnectionProbe;
using test::StderrCapture;
using test::WsTestServer;

// 10 x 1024 x 1024 bytes, counted over a whole message. A frame message spends 9 of them on its
// header, so a picture of MAX_MESSAGE - 9 bytes fills the limit exactly and one of MAX_MESSAGE - 8
// bytes is one byte over.
constexpr std::size_t MAX_MESSAGE = 10'485'760;

// Builds the wire form of a frame whose picture is a pattern, not a real JPEG, since these tests
// compare bytes and never decode a picture. Each byte is i * 7 cut to 8 bits: index 37 gives 259,
// stored as 3. As 7 is odd, the pattern repeats only after 256 bytes, so a shifted picture would
// not compare equal.
std::vector<std::uint8_t> frame_bytes(std::uint32_t width, std::uint32_t height, std::size_t jpeg_size) {
  FrameMessage frame{width, height, std::vector<std::uint8_t>(jpeg_size)};
  for (std::size_t i = 0; i < jpeg_size; ++i) frame.jpeg_data[i] = static_cast<std::uint8_t>(i * 7);
  return frame.to_bytes();
}

std::string clipboard_wire(const std::string& text) { return clipboard(text).to_json(); }

// A test server over ws:// or wss://, with the certificate file that a client trusts it by.
struct TrustedServer {
  TrustedServer(bool tls, const char* file_name)
      : certificate(test::make_self_signed_certificate()),
        server(tls ? std::optional(certificate) : std::nullopt),
        file(std::filesystem::path(::testing::TempDir()) / file_name) {
    test::write_certificate_files(certificate, file);
  }
  ~TrustedServer() { std::filesystem::remove(file); }
  // Members are initialised in the order declared here, whatever the constructor's list says. The
  // certificate has to stay ahead of the server, which is built from it.
  test::TestCertificate certificate;
  WsTestServer server;
  std::filesystem::path file;
};

// ---------------------------------------------------------------------------------------------
// Faults: each ends the read loop and fires the disconnect callback exactly once.

struct FaultCase {
  const char* name;
  // Both steps are plain function pointers, so a lambda in the table can't capture; all it needs
  // must come through its parameters.
  void (*prepare)(WsTestServer&, ConnectionSettings&);  // before connecting
  void (*inject)(WsTestServer&);                        // once the read loop runs
  bool logs_connection_lost;
  const char* task_failure;  // what the read loop's result says, or nullptr for none
};

void no_preparation(WsTestServer&, ConnectionSettings&) {}

// Shortens the keep-alive so that the fault shows quickly: a first ping after 50 ms and 200 ms of
// waiting for its pong end the connection about 250 ms after it starts.
void stop_answering_pings(WsTestServer& server, ConnectionSettings& settings) {
  server.set_answering_pings(false);
  settings.ping_interval = 50ms;
  settings.pong_timeout = 200ms;
}

void nothing_more(WsTestServer&) {}

// The rows fall into three groups. Messages that can't be decoded fail the read loop's task and
// log that failure, but not a lost connection. Transport faults, the oversized message and
// unanswered pings log a lost connection and leave the task without a failure. A normal close by
// the server logs neither.
const FaultCase FAULTS[] = {
    {"unknown_type", no_preparation,
     [](WsTestServer& s) { s.send_text(R"({"type": "no_such_type", "payload": {}})"); }, false,
     "Unknown message type: no_such_type"},
    {"not_json", no_preparation, [](WsTestServer& s) { s.send_text("this is not JSON"); }, false, "Invalid JSON"},
    {"json_array", no_preparation, [](WsTestServer& s) { s.send_text(R"(["assign_id"])"); }, false,
     "not a JSON object"},
    {"five_byte_frame", no_preparation, [](WsTestServer& s) { s.send_binary({1, 0, 0, 2, 128}); }, false,
     "Frame message too short: 5 bytes"},
    {"one_byte_over_limit", no_preparation, [](WsTestServer& s) { s.send_binary(frame_bytes(8, 8, MAX_MESSAGE - 8)); },
     true, nullptr},
    {"unanswered_pings", stop_answering_pings, nothing_more, true, nullptr},
    {"tcp_reset", no_preparation, [](WsTestServer& s) { s.reset(); }, true, nullptr},
    {"tcp_drop_without_close", no_preparation, [](WsTestServer& s) { s.drop(); }, true, nullptr},
    {"normal_close", no_preparation, [](WsTestServer& s) { s.close(); }, false, nullptr},
};

class ConnectionFaultTest : public test::ServedClientTest, public ::testing::WithParamInterface<FaultCase> {};

// The log capture is declared before the probe, so it is in place for everything the connection
// writes. The settings must be prepared before the probe is built, because the probe takes them in
// its constructor, while the fault itself is injected only once the connection is up.
TEST_P(ConnectionFaultTest, EndsTheReadLoopAndReportsOnce) {
  const FaultCase& c = GetParam();
  StderrCapture log;
  ConnectionSettings settings;
  c.prepare(server, settings);
  ConnectionProbe probe(loop, server.url(), settings);
  ASSERT_TRUE(probe.open(server));
  ASSERT_TRUE(probe.connection->connected());

  c.inject(server);
  // 30 s: the message one byte over the limit is 16 MiB, slow to arrive under Wine on a busy machine.
  ASSERT_TRUE(loop.run_until([&] { return probe.disconnects > 0; }, 30s)) << c.name;
  // The disconnect report and the end of the task are two events, so the task is awaited
  // separately; its failure line is looked for only after that.
  EXPECT_TRUE(loop.run_until([&] { return probe.listen_task.done(); }));
  loop.run_for(50ms);  // a second report would come now

  EXPECT_EQ(probe.disconnects, 1);
  EXPECT_FALSE(probe.connection->connected());
  EXPECT_TRUE(probe.controls.empty());
  EXPECT_TRUE(probe.frames.empty());
  EXPECT_EQ(log.count("Connection lost"), c.logs_connection_lost ? 1u : 0u);
  const auto failures = log.lines_with("Task failed");
  if (c.task_failure) {
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find(c.task_failure), std::string::npos) << failures[0];
  } else {
    // The streamed failures[0] is evaluated only when the check fails, which is when the list has
    // an element, so an empty list is never indexed.
    EXPECT_TRUE(failures.empty()) << failures[0];
  }
  // Sends after the end are dropped without a word.
  EXPECT_EQ(loop.run(probe.connection->send_control(clipboard("late"))), nullptr);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Faults, ConnectionFaultTest, ::testing::ValuesIn(FAULTS),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

class ConnectionTest : public test::ServedClientTest {};

TEST_F(ConnectionTest, DeliversControlsAndFramesInArrivalOrder) {
  StderrCapture log;
  ConnectionProbe probe(loop, server.url());
  ASSERT_TRUE(probe.open(server));
  EXPECT_EQ(log.lines_with("Connected to server"),
            std::vector<std::string>{"Connected to server: " + server.url()});

  // Four messages of alternating kind: two controls and two frames are expected. The last frame
  // has no picture at all, so it is just the 9 byte header, which is still a complete frame.
  server.send_text(R"({"type": "assign_id", "payload": {"id": "123 456 789"}})");
  server.send_binary(frame_bytes(640, 480, 100));
  server.send_text(R"({"type": "frame"})");  // a known type without a payload
  server.send_binary(frame_bytes(1, 2, 0));
  ASSERT_TRUE(loop.run_until([&] { return probe.controls.size() == 2 && probe.frames.size() == 2; }));

  EXPECT_EQ(probe.controls[0].type, MessageType::ASSIGN_ID);
  EXPECT_EQ(probe.controls[0].payload.at("id").as_string(), "123 456 789");
  EXPECT_EQ(probe.controls[1].type, MessageType::FRAME);
  // A missing payload is delivered as an empty object, so a handler can look members up without
  // first checking the payload's kind.
  EXPECT_TRUE(probe.controls[1].payload.as_object().empty());
  EXPECT_EQ(probe.frames[0].width, 640u);
  EXPECT_EQ(probe.frames[0].height, 480u);
  const auto sent = frame_bytes(640, 480, 100);
  // The picture starts after the 9 byte header, so the 109 bytes sent leave 100 to compare.
  EXPECT_EQ(probe.frames[0].jpeg_data, std::vector<std::uint8_t>(sent.begin() + 9, sent.end()));
  EXPECT_EQ(probe.frames[1].width, 1u);
  EXPECT_TRUE(probe.frames[1].jpeg_data.empty());
  EXPECT_TRUE(probe.connection->connected());
  EXPECT_EQ(probe.disconnects, 0);
}

TEST_F(ConnectionTest, AMessageExactlyAtTheLimitIsDelivered) {
  ConnectionProbe probe(loop, server.url());
  ASSERT_TRUE(probe.open(server));
  // 9 header bytes and MAX_MESSAGE - 9 picture bytes make MAX_MESSAGE in all. Together with the
  // one_byte_over_limit fault this pins the limit from both sides.
  server.send_binary(frame_bytes(8, 8, MAX_MESSAGE - 9));
  // Under Wine, on a busy machine, a message this large takes more than ten seconds to arrive.
  ASSERT_TRUE(loop.run_until([&] { return probe.frames.size() == 1; }, 30s));
  EXPECT_EQ(probe.frames[0].jpeg_data.size(), MAX_MESSAGE - 9);
  EXPECT_TRUE(probe.connection->connected());
}

struct IgnoredCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
};

class ConnectionIgnoredBinaryTest : public test::ServedClientTest,
                                    public ::testing::WithParamInterface<IgnoredCase> {};

// The clipboard text serves as a marker. Messages are read in the order they were sent, so once it
// arrives the binary before it has been dealt with, and the checks that nothing came of it need no
// waiting time.
TEST_P(ConnectionIgnoredBinaryTest, IsDroppedAndReadingGoesOn) {
  StderrCapture log;
  ConnectionProbe probe(loop, server.url());
  ASSERT_TRUE(probe.open(server));
  server.send_binary(GetParam().bytes);
  server.send_text(clipboard_wire("after"));
  ASSERT_TRUE(loop.run_until([&] { return probe.controls.size() == 1; }));
  EXPECT_EQ(probe.controls[0].payload.at("text").as_string(), "after");
  EXPECT_TRUE(probe.frames.empty());
  EXPECT_EQ(probe.disconnects, 0);
  EXPECT_TRUE(probe.connection->connected());
  EXPECT_EQ(log.count("Task failed"), 0u);
}

// No region callback is set in these tests, which is why messages with tag 2 are dropped here,
// whether long or a single byte. The empty message has no tag to read at all.
INSTANTIATE_TEST_SUITE_P(Binaries, ConnectionIgnoredBinaryTest,
                         ::testing::Values(IgnoredCase{"empty", {}}, IgnoredCase{"tag_2", {2, 0, 0, 0, 1, 0, 0, 0, 1, 9}},
                                           IgnoredCase{"tag_2_short", {2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, TagTwoMessagesGoToTheRegionCallbackAsTheyAre) {
  ConnectionProbe probe(loop, server.url());
  std::vector<std::vector<std::uint8_t>> updates;
  // The span only views the bytes, so the callback copies them into a vector that the checks can
  // read later.
  probe.connection->set_on_region_update(
      [&](std::span<const std::uint8_t> bytes) { updates.emplace_back(bytes.begin(), bytes.end()); });
  ASSERT_TRUE(probe.open(server));
  const std::vector<std::uint8_t> update{2, 0, 0, 0, 1, 0, 0, 0, 1, 9};  // malformed: the receiver decides
  server.send_binary(update);
  server.send_binary(frame_bytes(4, 4, 3));
  server.send_binary({2});
  ASSERT_TRUE(loop.run_until([&] { return updates.size() == 2 && probe.frames.size() == 1; }));
  EXPECT_EQ(updates[0], update);
  // The braces make a vector holding one byte of value 2; with parentheses it would be two zero
  // bytes.
  EXPECT_EQ(updates[1], std::vector<std::uint8_t>{2});
  EXPECT_TRUE(probe.connection->connected());
}

TEST_F(ConnectionTest, WithoutAFrameCallbackAShortFrameIsNotDecoded) {
  ConnectionProbe probe(loop, server.url());
  // Replaces the probe's own callback with an empty one. With a callback set, a frame message this
  // short would end the read loop, as the five_byte_frame fault shows; without one the text after
  // it still arrives.
  probe.connection->set_on_frame({});
  ASSERT_TRUE(probe.open(server));
  server.send_binary({1, 0, 0});
  server.send_text(clipboard_wire("still reading"));
  ASSERT_TRUE(loop.run_until([&] { return probe.controls.size() == 1; }));
  EXPECT_EQ(probe.disconnects, 0);
}

TEST_F(ConnectionTest, WithoutAControlCallbackTextIsStillDecoded) {
  StderrCapture log;
  ConnectionProbe probe(loop, server.url());
  probe.connection->set_on_control({});
  ASSERT_TRUE(probe.open(server));
  // The valid message has no callback to go to and passes unnoticed. The unknown type after it
  // still ends the loop, which shows that text is parsed and checked even when nobody receives it.
  server.send_text(R"({"type": "assign_id", "payload": {"id": "1"}})");
  server.send_text(R"({"type": "bogus"})");
  ASSERT_TRUE(loop.run_until([&] { return probe.disconnects == 1; }));
  EXPECT_EQ(log.count("Unknown message type: bogus"), 1u);
}

TEST_F(ConnectionTest, TheReadLoopAwaitsTheControlCallbackBeforeReadingOn) {
  ConnectionProbe probe(loop, server.url());
  std::vector<std::string> events;
  // The message is taken by value, so it lives in the coroutine's frame and outlasts the wait. If
  // the read loop didn't wait for the callback, "start b" would be recorded during the 30 ms
  // before "end a".
  probe.connection->set_on_control([&](ControlMessage message) -> asio::awaitable<void> {
    const std::string text(message.payload.at("text").as_string());
    events.push_back("start " + text);
    asio::steady_timer timer(co_await asio::this_coro::executor, 30ms);
    co_await timer.async_wait(asio::use_awaitable);
    events.push_back("end " + text);
  });
  ASSERT_TRUE(probe.open(server));
  server.send_text(clipboard_wire("a"));
  server.send_text(clipboard_wire("b"));
  ASSERT_TRUE(loop.run_until([&] { return events.size() == 4; }));
  EXPECT_EQ(events, (std::vector<std::string>{"start a", "end a", "start b", "end b"}));
}

TEST_F(ConnectionTest, AFailureInsideTheControlCallbackEndsTheReadLoop) {
  StderrCapture log;
  ConnectionProbe probe(loop, server.url());
  int calls = 0;
  probe.connection->set_on_control([&](ControlMessage message) -> asio::awaitable<void> {
    ++calls;
    // This co_await makes the lambda a coroutine, so the exception from the lookup below comes out
    // when the read loop awaits the result, not from the call itself.
    co_await asio::this_coro::executor;
    (void)message.payload.at("missing");  // a handler that finds a required member missing
  });
  ASSERT_TRUE(probe.open(server));
  server.send_text(clipboard_wire("x"));
  server.send_text(clipboard_wire("never handled"));
  ASSERT_TRUE(loop.run_until([&] { return probe.disconnects == 1; }));
  // Gives a second callback or a second report time to happen, so that the counts of 1 below mean
  // something.
  loop.run_for(50ms);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(probe.disconnects, 1);
  EXPECT_EQ(log.count("Task failed"), 1u);
  EXPECT_EQ(log.count("Connection lost"), 0u);
}

TEST_F(ConnectionTest, AFailingFrameCallbackEndsTheReadLoop) {
  ConnectionProbe probe(loop, server.url());
  // Unlike the control callback, this one is an ordinary function, so its exception is thrown
  // straight out of the call. The outcome for the connection is the same.
  probe.connection->set_on_frame([](FrameMessage) { throw std::runtime_error("bad frame"); });
  ASSERT_TRUE(probe.open(server));
  server.send_binary(frame_bytes(2, 2, 3));
  ASSERT_TRUE(loop.run_until([&] { return probe.disconnects == 1; }));
  EXPECT_FALSE(probe.connection->connected());
}

// Measuring pings start no deadline of their own: the link dies one pong timeout after the
// keep-alive's first ping, however many measuring pings went unanswered before it.
class UnansweredPingsTest : public test::ServedClientTest, public ::testing::WithParamInterface<bool> {};

// The earliest allowed end is 100 + 300 = 400 ms. A deadline started by a measuring ping after 20
// ms would end the link at about 320 ms, and the lower bound would catch it. The clock is read
// after connecting and before listening, so the time of the handshake is not counted.
TEST_P(UnansweredPingsTest, EndTheConnectionAfterThePongTimeout) {
  server.set_answering_pings(false);
  ConnectionSettings settings;
  settings.ping_interval = 100ms;
  settings.pong_timeout = 300ms;
  settings.measure_interval = 20ms;
  ConnectionProbe probe(loop, server.url(), settings);
  ASSERT_EQ(probe.connect(), nullptr);
  probe.connection->measure_round_trip(GetParam());
  const auto connected_at = std::chrono::steady_clock::now();
  probe.listen();
  ASSERT_TRUE(loop.run_until([&] { return probe.disconnects == 1; }));
  const auto elapsed = std::chrono::steady_clock::now() - connected_at;
  // First ping after one interval, dead one pong timeout later.
  EXPECT_GE(elapsed, settings.ping_interval + settings.pong_timeout);
  EXPECT_LT(elapsed, settings.ping_interval + settings.pong_timeout + 2s);
}

INSTANTIATE_TEST_SUITE_P(Measuring, UnansweredPingsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "measuring" : "keep_alive_only"; });

TEST_F(ConnectionTest, AnsweredPingsKeepTheConnectionAlive) {
  ConnectionSettings settings;
  settings.ping_interval = 20ms;
  settings.pong_timeout = 60ms;
  ConnectionProbe probe(loop, server.url(), settings);
  ASSERT_EQ(probe.connect(), nullptr);
  probe.listen();
  // Spans about thirty ping intervals, so a single pong that failed to clear its deadline would
  // have ended the connection well within this time.
  loop.run_for(600ms);  // ten pong timeouts
  EXPECT_TRUE(probe.connection->connected());
  EXPECT_EQ(probe.disconnects, 0);
  EXPECT_TRUE(server.received().empty());  // pings are not messages
}

TEST_F(ConnectionTest, SendsGoOutWholeInCallOrder) {
  ConnectionProbe probe(loop, server.url());
  ASSERT_TRUE(probe.open(server));

  // Queued when called: awaited in reverse, they still leave in call order.
  const auto big = FrameMessage{1920, 1080, std::vector<std::uint8_t>(3'000'000, 0xAB)};
  ControlMessage resume;
  resume.type = MessageType::RECONNECT_REQUEST;
  resume.payload.as_object()["session_token"] = "tok";
  auto first = probe.connection->send_control(resume);
  auto second = probe.connection->send_frame(big);
  auto third = probe.connection->send_control(clipboard("third"));
  // The sends are created above in the order first, second, third, and only then awaited. A send
  // that joined the queue when awaited would put the third message ahead of the large frame, and
  // the checks on received[0] to received[2] would fail.
  EXPECT_EQ(loop.run([&]() -> asio::awaitable<void> {
              co_await std::move(third);
              co_await std::move(second);
              co_await std::move(first);
            }()),
            nullptr);

  // Many tasks sending at once: every message arrives whole and in the order the sends began.
  constexpr int SENDERS = 20;
  int finished = 0;
  std::vector<std::string> expected;
  for (int i = 0; i < SENDERS; ++i) {
    // Sender i writes its number as the frame's width and into each of the 200,000 picture bytes,
    // so bytes mixed in from another sender's frame would show in the comparison.
    FrameMessage frame{static_cast<std::uint32_t>(i), 0, std::vector<std::uint8_t>(200'000, static_cast<std::uint8_t>(i))};
    // to_bytes() is called twice, once for the address and once for the length. Both temporaries
    // live until the end of the statement, by which time the string has its copy. This has to come
    // before the frame is moved into the task below.
    expected.push_back(std::string(reinterpret_cast<const char*>(frame.to_bytes().data()), frame.to_bytes().size()));
    expected.push_back(clipboard_wire(std::to_string(i)));
    // The lambda captures nothing and gets all it needs as parameters, which are kept in the
    // coroutine's frame; captures would be gone once the temporary lambda is destroyed. Each task
    // makes both its sends before it awaits either, so its frame and its text stay next to each
    // other in the queue.
    asio::co_spawn(loop.executor(),
                   [](std::shared_ptr<Connection> c, FrameMessage f, int i) -> asio::awaitable<void> {
                     auto frame_sent = c->send_frame(std::move(f));
                     auto text_sent = c->send_control(clipboard(std::to_string(i)));
                     co_await std::move(frame_sent);
                     co_await std::move(text_sent);
                   }(probe.connection, std::move(frame), i),
                   [&](std::exception_ptr e) {
                     EXPECT_EQ(e, nullptr);
                     ++finished;
                   });
  }
  // 3 messages from the first part and 2 from each of the 20 senders make 43. Both conditions are
  // needed, as a finished send doesn't mean that the server has read the message yet.
  ASSERT_TRUE(loop.run_until([&] { return finished == SENDERS && server.received().size() == 3 + 2 * SENDERS; }));
  const auto received = server.received();
  EXPECT_TRUE(received[0].text);
  // Compared as literal text, so the order of the members and the spaces after colons and commas
  // count too.
  EXPECT_EQ(received[0].data, R"({"type": "reconnect_request", "payload": {"session_token": "tok"}})");
  EXPECT_FALSE(received[1].text);
  EXPECT_EQ(received[1].data.size(), 9 + big.jpeg_data.size());
  EXPECT_EQ(received[2].data, clipboard_wire("third"));
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(received[3 + i].data, expected[i]) << i;
}

TEST_F(ConnectionTest, SendsOnANotConnectedConnectionDoNothing) {
  ConnectionProbe probe(loop, server.url());
  EXPECT_EQ(loop.run(probe.connection->send_control(clipboard("before"))), nullptr);
  EXPECT_EQ(loop.run(probe.connection->send_frame(FrameMessage{1, 1, {}})), nullptr);
  ASSERT_EQ(probe.connect(), nullptr);
  probe.listen();
  ASSERT_EQ(loop.run(probe.connection->send_control(clipboard("during"))), nullptr);
  ASSERT_EQ(loop.run(probe.connection->close()), nullptr);
  EXPECT_FALSE(probe.connection->connected());
  EXPECT_EQ(loop.run(probe.connection->send_control(clipboard("after"))), nullptr);
  EXPECT_EQ(loop.run(probe.connection->send_frame(FrameMessage{1, 1, {}})), nullptr);
  // Waits for the server to see the end of the connection before its list is read, so a message
  // that did slip out before or after the close would be in it.
  ASSERT_TRUE(loop.run_until([&] { return server.peer_gone(); }));
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].data, clipboard_wire("during"));
}

TEST_F(ConnectionTest, CloseEndsTheReadLoopQuietlyAndOnce) {
  StderrCapture log;
  ConnectionProbe probe(loop, server.url());
  ASSERT_TRUE(probe.open(server));
  // Closing on purpose still fires the disconnect callback once, but writes neither a lost
  // connection nor a task failure to the log.
  ASSERT_EQ(loop.run(probe.connection->close()), nullptr);
  EXPECT_FALSE(probe.connection->connected());
  ASSERT_TRUE(loop.run_until([&] { return probe.listen_task.done(); }));
  EXPECT_EQ(loop.run(probe.connection->close()), nullptr);  // a second close finds nothing to do
  EXPECT_EQ(probe.disconnects, 1);
  EXPECT_TRUE(loop.run_until([&] { return server.peer_gone(); }));
  EXPECT_EQ(log.count("Connection lost"), 0u);
  EXPECT_EQ(log.count("Task failed"), 0u);
}

TEST_F(ConnectionTest, CloseGivesUpOnAPeerThatNeverAnswersItInTime) {
  server.set_answering_pings(false);  // reads nothing, so the close frame is never answered
  ConnectionSettings settings;
  settings.close_timeout = 300ms;
  ConnectionProbe probe(loop, server.url(), settings);
  ASSERT_TRUE(probe.open(server));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(loop.run(probe.connection->close()), nullptr);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // The lower bound shows that close really waited for the peer's answer, the upper one that it
  // stopped waiting; the 2 s are slack for a busy machine.
  EXPECT_GE(elapsed, settings.close_timeout);
  EXPECT_LT(elapsed, settings.close_timeout + 2s);
  EXPECT_TRUE(loop.run_until([&] { return probe.disconnects == 1 && probe.listen_task.done(); }));
}

TEST_F(ConnectionTest, CancellingTheReadLoopReportsTheEndWithoutALogLine) {
  StderrCapture log;
  ConnectionProbe probe(loop, server.url());
  ASSERT_EQ(probe.connect(), nullptr);
  probe.listen();
  // Lets the read loop get going first, so that the cancel meets a running loop and not a task
  // that has yet to start.
  loop.run_for(20ms);
  probe.listen_task.cancel();
  ASSERT_TRUE(loop.run_until([&] { return probe.listen_task.done(); }));
  EXPECT_EQ(probe.disconnects, 1);
  EXPECT_FALSE(probe.connection->connected());
  EXPECT_EQ(log.count("Connected to server"), 1u);
  // Searches for the end of a log line's bracketed prefix instead of a wording, so that a line
  // with any other text would be counted too.
  EXPECT_EQ(log.lines_with("] ").size(), 1u);  // nothing but the connect line
}

TEST_F(ConnectionTest, ARefusedConnectFailsAndLeavesNothing) {
  StderrCapture log;
  server.set_refusing(true);
  ConnectionProbe probe(loop, server.url());
  // The probe hands the failure back as an exception pointer instead of throwing, with null
  // meaning success. It is rethrown below to get at its error code; an exception of another type
  // would escape the catch and fail the test.
  const auto failure = probe.connect();
  ASSERT_NE(failure, nullptr);
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::connection_refused);
  }
  EXPECT_FALSE(probe.connection->connected());
  probe.listen();  // returns at once and reports nothing
  ASSERT_TRUE(loop.run_until([&] { return probe.listen_task.done(); }));
  EXPECT_EQ(probe.disconnects, 0);
  EXPECT_EQ(log.count("Connected to server"), 0u);
}

TEST_F(ConnectionTest, ABadUrlFailsTheConnect) {
  ConnectionProbe probe(loop, "http://127.0.0.1:1");
  const auto failure = probe.connect();
  ASSERT_NE(failure, nullptr);
  EXPECT_NE(test::describe(failure).find("ws:// or wss://"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// A close the client sends, against a peer that ignores it (no answer, the TCP connection kept):
// the connection ends within the close timeout, long before the keep-alive would give up.

struct IgnoredCloseCase {
  const char* name;
  void (*send_close)(WsTestServer&, ConnectionProbe&);  // makes the client send its closing frame
  int close_code;
  // When the closing frame was provoked by the peer, connected() stays true until the connection
  // ends, and a send in between fails with an error. After the client's own close it is false at
  // once.
  bool connected_until_the_end;  // false: a close of its own, after which sends are silently dropped
};

// The codes are those of the WebSocket protocol: 1009 for a message too big, 1007 for text that
// isn't valid UTF-8 (the byte 0xFF never occurs in it) and 1000 for a normal close. The own close
// is spawned as a separate task, because awaiting it would hold the test until the timeout had
// passed.
const IgnoredCloseCase IGNORED_CLOSES[] = {
    {"message_too_big", [](WsTestServer& s, ConnectionProbe&) { s.send_binary(frame_bytes(8, 8, MAX_MESSAGE - 8)); },
     1009, true},
    {"text_not_utf8", [](WsTestServer& s, ConnectionProbe&) { s.send_text("\xff\xfe"); }, 1007, true},
    {"answer_to_the_peers_close", [](WsTestServer& s, ConnectionProbe&) { s.send_close_frame(); }, 1000, true},
    {"own_close",
     [](WsTestServer&, ConnectionProbe& p) { Task::spawn(p.loop.executor(), p.connection->close()); }, 1000,
     false},
};

class ConnectionIgnoredCloseTest : public ::testing::TestWithParam<std::tuple<IgnoredCloseCase, bool>> {};

TEST_P(ConnectionIgnoredCloseTest, EndsWithinTheCloseTimeoutAndLaterSendsGoNowhere) {
  const auto& [c, tls] = GetParam();
  TrustedServer trusted(tls, "ignored-close-server.crt");
  WsTestServer& server = trusted.server;
  server.set_ignoring(true);
  ClientLoop loop;
  ConnectionSettings settings;  // the product's keep-alive: 50 s before it would notice anything
  settings.close_timeout = 1s;
  settings.certificate_file = trusted.file;
  ConnectionProbe probe(loop, server.url(), settings);
  ASSERT_TRUE(probe.open(server));

  c.send_close(server, probe);
  ASSERT_TRUE(loop.run_until([&] { return !server.close_codes().empty(); }));
  // Taken when the server is seen to have the closing frame, slightly after it was sent. The
  // measured time can therefore come out a little short, so only an upper bound is checked: 1 s of
  // timeout and 500 ms of slack.
  const auto close_sent = std::chrono::steady_clock::now();
  EXPECT_EQ(server.close_codes(), std::vector<int>{c.close_code});
  // Between the closing frame and the end nothing more goes out, and the sender is told.
  ASSERT_EQ(probe.connection->connected(), c.connected_until_the_end);
  const auto late = loop.run(probe.connection->send_control(clipboard("after the close")));
  if (c.connected_until_the_end) {
    ASSERT_NE(late, nullptr);
    try {
      std::rethrow_exception(late);
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code(), boost::beast::websocket::error::closed) << e.what();
    }
  } else {
    EXPECT_EQ(late, nullptr);
  }

  ASSERT_TRUE(loop.run_until([&] { return probe.disconnects == 1; }, settings.close_timeout + 5s));
  const auto ended_after = std::chrono::steady_clock::now() - close_sent;
  EXPECT_LT(ended_after, settings.close_timeout + 500ms);
  EXPECT_FALSE(probe.connection->connected());
  EXPECT_TRUE(loop.run_until([&] { return probe.listen_task.done() && server.peer_gone(); }));
  EXPECT_EQ(loop.run(probe.connection->send_control(clipboard("after the end"))), nullptr);
  // Neither of the two late sends reached the server, the one during the close or the one after
  // the end.
  EXPECT_TRUE(server.received().empty());
}

// Four closes over two transports make eight tests, named like own_close_ws and own_close_wss.
INSTANTIATE_TEST_SUITE_P(Closes, ConnectionIgnoredCloseTest,
                         ::testing::Combine(::testing::ValuesIn(IGNORED_CLOSES), ::testing::Values(false, true)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_wss" : "_ws");
                         });

class ConnectionOpenTimeoutTest : public ::testing::TestWithParam<bool> {};

TEST_P(ConnectionOpenTimeoutTest, APeerThatNeverAnswersFailsTheConnectInTime) {
  TrustedServer trusted(GetParam(), "open-timeout-server.crt");
  WsTestServer& server = trusted.server;
  // The server accepts the TCP connection but never answers the handshake, so the timeout has to
  // cover more than the TCP connect.
  server.set_handshaking(false);
  ClientLoop loop;
  ConnectionSettings settings;
  settings.open_timeout = 300ms;
  settings.certificate_file = trusted.file;
  ConnectionProbe probe(loop, server.url(), settings);
  const auto started = std::chrono::steady_clock::now();
  const auto failure = probe.connect();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_NE(failure, nullptr);
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::beast::error::timeout) << e.what();
  }
  EXPECT_GE(elapsed, settings.open_timeout);
  EXPECT_LT(elapsed, settings.open_timeout + 2s);
  // Shows that the TCP connection was made, so the time ran out on the handshake, and that the
  // client didn't try a second time.
  EXPECT_EQ(server.tcp_accept_count(), 1u);
  EXPECT_FALSE(probe.connection->connected());
}

INSTANTIATE_TEST_SUITE_P(Transports, ConnectionOpenTimeoutTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "wss" : "ws"; });

}  // namespace
}  // namespace zuva
