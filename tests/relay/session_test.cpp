// Sessions on the real relay: the forwarding table by role, shape checks on forwarded messages,
// the outgoing queue's order, and ending a session.
#include <thread>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "relay/peers.hpp"
#include "support/relay_process.hpp"

namespace zuva::test {
namespace {

namespace json = boost::json;

// Each test starts a relay process and drives it through WebSocket clients, checking what one
// client receives after another has sent something. Two parameterised suites cover the forwarding
// table: Forwarding sends a message and expects the identical bytes at the partner, while Dropping
// sends a bad one followed by a valid marker. Further tests cover slow viewers, disconnects, spent
// tokens and parallel sessions. Absence is shown through message order instead of by waiting: a
// later marker or sync answer must be the next thing a client receives. In the fixture, relay must
// stay declared before pair, because pair connects to its port and must be destroyed first.
class Session : public testing::Test {
 protected:
  RelayProcess relay;
  Pair pair = start_session(relay.port());
  const Peer& host() const { return pair.host; }
  const Peer& viewer() const { return pair.viewer; }

  static void expect_text(const Peer& peer, const std::string& text) {
    const Received received = peer.ws->receive();
    EXPECT_TRUE(received.text);
    EXPECT_EQ(received.data, text);
  }
};

// One row of the forwarding table. The name becomes the test's suffix, so it must be unique within
// the table.
struct Forward {
  const char* name;
  bool from_host;
  const char* text;  // sent as is; must arrive unchanged
};

// Session already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class Forwarding : public Session, public testing::WithParamInterface<Forward> {};

TEST_P(Forwarding, ReachesThePartnerUnchanged) {
  const Peer& from = GetParam().from_host ? host() : viewer();
  const Peer& to = GetParam().from_host ? viewer() : host();
  from.ws->send_text(GetParam().text);
  expect_text(to, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Forwarding,
    testing::Values(
        Forward{"monitor_list", true,
                R"({"type": "monitor_list", "payload": {"monitors": [{"index": 1, "left": 0, "top": 0, "width": 1920, "height": 1080}, {"index": 2, "left": 1920, "top": 0, "width": 1280, "height": 1024}]}})"},
        Forward{"input_event", false,
                R"({"type": "input_event", "payload": {"action": "mouse_click", "x": 10, "y": 20, "button": "left"}})"},
        Forward{"input_scroll_no_xy", false,
                R"({"type": "input_event", "payload": {"action": "mouse_scroll", "delta": -3}})"},
        Forward{"input_unknown_action", false, R"({"type":"input_event","payload":{"action":"wave","extra":[1]}})"},
        Forward{"select_monitor", false, R"({"type": "select_monitor", "payload": {"index": 2}})"},
        Forward{"clipboard_from_host", true, R"({"type": "clipboard_update", "payload": {"text": "\u0161 \/ x"}})"},
        Forward{"clipboard_from_viewer", false, R"({"type": "clipboard_update", "payload": {"text": "kopija"}})"},
        Forward{"clipboard_empty", false, R"({"type": "clipboard_update", "payload": {}})"}),
    [](const testing::TestParamInfo<Forward>& info) { return info.param.name; });

TEST_F(Session, HostFramesReachTheViewerByteForByte) {
  std::string frame = frame_bytes(100'000, 0);
  // The first nine bytes stay as frame_bytes built them, and the rest becomes a pattern that wraps
  // at 256: i = 9 stores 63, i = 37 stores 259 - 256 = 3. Since 7 shares no factor with 256, every
  // byte value occurs, including zeros and bytes that are not valid text.
  for (std::size_t i = 9; i < frame.size(); ++i) frame[i] = static_cast<char>(i * 7);
  host().ws->send_binary(frame);
  const Received received = viewer().ws->receive();
  EXPECT_FALSE(received.text);
  EXPECT_EQ(received.data, frame);
}

// The data is a std::string, not a C string, because binary rows may be empty or hold zero bytes.
struct Dropped {
  const char* name;
  bool from_host;
  bool binary;
  std::string data;
};

class Dropping : public Session, public testing::WithParamInterface<Dropped> {};

// The partner's next message is the marker sent after the dropped one.
TEST_P(Dropping, NeverReachesThePartnerAndTheSessionGoesOn) {
  const Peer& from = GetParam().from_host ? host() : viewer();
  const Peer& to = GetParam().from_host ? viewer() : host();
  // The WebSocket message kind is part of the case: the relay treats binary messages as frames and
  // text as JSON control messages.
  if (GetParam().binary) {
    from.ws->send_binary(GetParam().data);
  } else {
    from.ws->send_text(GetParam().data);
  }
  // A clipboard_update is accepted from either role, so the same marker works in both directions.
  // Had the bad message been forwarded, expect_text would receive it first and fail on the
  // comparison.
  const std::string marker = control_text("clipboard_update", {{"text", "marker"}});
  from.ws->send_text(marker);
  expect_text(to, marker);
}

// Pastes the payload in verbatim, so a row can give it the wrong shape: input("[1]") yields an
// input_event whose payload is an array.
std::string input(const char* payload) { return std::string(R"({"type": "input_event", "payload": )") + payload + "}"; }

// The rows fall into three groups: messages sent by the wrong role, types that clients may not
// forward at all, and permitted types with a missing or mistyped field. Several are near twins of
// forwarded rows, such as a select_monitor index of "2" instead of 2.
INSTANTIATE_TEST_SUITE_P(
    Table, Dropping,
    testing::Values(
        Dropped{"frame_from_viewer", false, true, frame_bytes(10, 1)},
        Dropped{"unknown_binary_from_host", true, true, std::string("\x02zzzz", 5)},
        Dropped{"empty_binary_from_host", true, true, std::string()},
        Dropped{"input_from_host", true, false, input(R"({"action": "mouse_move", "x": 1, "y": 2})")},
        Dropped{"select_monitor_from_host", true, false, R"({"type": "select_monitor", "payload": {"index": 1}})"},
        Dropped{"monitor_list_from_viewer", false, false, R"({"type": "monitor_list", "payload": {"monitors": []}})"},
        Dropped{"session_started_from_host", true, false,
                R"({"type": "session_started", "payload": {"session_token": "x", "partner_id": "1"}})"},
        Dropped{"frame_type_text", true, false, R"({"type": "frame", "payload": {}})"},
        Dropped{"viewer_resolution", false, false, R"({"type": "viewer_resolution", "payload": {}})"},
        Dropped{"assign_id", false, false, R"({"type": "assign_id", "payload": {"id": "123456789"}})"},
        Dropped{"input_without_action", false, false, input("{}")},
        Dropped{"input_action_number", false, false, input(R"({"action": 3})")},
        Dropped{"move_without_y", false, false, input(R"({"action": "mouse_move", "x": 1})")},
        Dropped{"move_string_x", false, false, input(R"({"action": "mouse_move", "x": "1", "y": 2})")},
        Dropped{"click_fraction", false, false, input(R"({"action": "mouse_click", "x": 1.5, "y": 2})")},
        Dropped{"click_button_number", false, false, input(R"({"action": "mouse_click", "x": 1, "y": 2, "button": 2})")},
        Dropped{"scroll_string_delta", false, false, input(R"({"action": "mouse_scroll", "delta": "2"})")},
        Dropped{"key_without_key", false, false, input(R"({"action": "key_down"})")},
        Dropped{"hotkey_not_list", false, false, input(R"({"action": "hotkey", "keys": "ctrl"})")},
        Dropped{"input_payload_array", false, false, input("[1]")},
        Dropped{"select_string_index", false, false, R"({"type": "select_monitor", "payload": {"index": "2"}})"},
        Dropped{"monitors_missing", true, false, R"({"type": "monitor_list", "payload": {}})"},
        Dropped{"monitor_record_short", true, false,
                R"({"type": "monitor_list", "payload": {"monitors": [{"index": 1, "left": 0}]}})"},
        Dropped{"clipboard_number", true, false, R"({"type": "clipboard_update", "payload": {"text": 5}})"},
        Dropped{"clipboard_payload_string", false, false, R"({"type": "clipboard_update", "payload": "text"})"}),
    [](const testing::TestParamInfo<Dropped>& info) { return info.param.name; });

// The partner sees nothing of a dropped message, so the log line is what tells a malformed one
// apart; it must name both the message type and the sender's ID.
TEST_F(Session, MalformedForwardsAreLogged) {
  viewer().ws->send_text(input(R"({"action": "mouse_move"})"));
  EXPECT_TRUE(relay.wait_for_log("Dropped a malformed input_event from client " + viewer().id));
}

// Uses no fixture, since Session would already have paired the clients. The two text messages are
// well formed, so the missing session is the reason they are dropped, not their shape.
TEST(SessionOutside, SessionMessagesOutsideASessionAreDropped) {
  RelayProcess relay;
  const Peer a = join(relay.port());
  const Peer b = join(relay.port());
  a.send("clipboard_update", {{"text", "x"}});
  a.send("input_event", {{"action", "mouse_move"}, {"x", 1}, {"y", 1}});
  a.ws->send_binary(frame_bytes(10, 1));
  a.sync();  // the first thing back is the answer to the sync: nothing else was sent to a
  b.send("connect_request", {{"target_id", a.id}});
  a.expect("connect_request");  // nor to anyone else
}

TEST_F(Session, SlowViewerSeesFewerFramesNeverOlderOnesAndNeverAheadOfControlMessages) {
  expect_latest_wins_while_viewer_waits(host(), viewer());
}

// Not built on Session, because the viewer's receive buffer has to be passed to start_session
// before it connects.
class SlowViewer : public testing::TestWithParam<int> {};

TEST_P(SlowViewer, GetsNewerFramesAndFinallyTheLastOne) {
  // The host streams; the viewer takes one frame now and then. Its frames are held back in the
  // relay meanwhile, and once the host stops the last one must still come, with nothing after it.
  RelayProcess relay;
  const Pair pair = start_session(relay.port(), GetParam());
  // The frame number travels in a single byte, so this must stay below 256.
  constexpr int FRAMES = 40;
  int last_frame = 0;
  int frames = 0;
  // Marks must strictly increase: gaps are fine, while a repeated or older frame fails.
  // ASSERT_FALSE only returns from this lambda, which is why the draining loop below also checks
  // HasFailure.
  const auto take = [&](const Received& r) {
    ASSERT_FALSE(r.text);
    const int mark = static_cast<unsigned char>(r.data.at(9));
    EXPECT_GT(mark, last_frame);
    last_frame = mark;
    ++frames;
  };
  // Streams for about 0.8 s, with the viewer reading only after frames 10, 20, 30 and 40. These
  // four reads need not return those marks, since older frames may already be buffered on the way.
  for (int i = 1; i <= FRAMES; ++i) {
    pair.host.ws->send_binary(frame_bytes(100'000, static_cast<unsigned char>(i)));
    std::this_thread::sleep_for(20ms);
    if (i % 10 == 0) take(pair.viewer.ws->receive());
  }
  while (last_frame < FRAMES && !HasFailure()) take(pair.viewer.ws->receive(5s));
  // Receiving all 40 would mean that the relay queued every frame instead of replacing waiting
  // ones with newer ones.
  EXPECT_LT(frames, FRAMES);
}

// The kernel's own receive buffer, and a fixed one that holds two frames.
INSTANTIATE_TEST_SUITE_P(ReceiveBuffers, SlowViewer, testing::Values(0, 128 * 1024));

TEST_F(Session, DisconnectEndsTheSessionForBothAndVoidsTheTokens) {
  viewer().send("disconnect");
  EXPECT_EQ(host().expect("disconnect").at("reason").as_string(), "Partner je prekinuo vezu.");
  // Both are free: the host can now be asked, and the viewer's frames are no longer forwarded.
  host().ws->send_binary(frame_bytes(10, 1));
  // A third client is needed to show that the host is free: its request must reach the host
  // instead of being refused as busy.
  const Peer asker = join(relay.port());
  asker.send("connect_request", {{"target_id", host().id}});
  host().expect("connect_request");
  // Declining keeps the host out of a new session, so the token checks below concern only the
  // ended one.
  host().send("connect_response", {{"accepted", false}});
  // This is also a barrier. The host sent its frame before its response on the same connection, so
  // once the rejection arrives the relay has already handled the frame, and the viewer's sync can
  // prove it was not forwarded.
  asker.expect("session_rejected");
  viewer().sync();  // the host's frame never reached the viewer
  // Both tokens are tried, each on a fresh connection, because ending a session must void the
  // host's as well as the viewer's.
  for (const std::string& token : {pair.host.token, pair.viewer.token}) {
    const Peer fresh = join(relay.port());
    fresh.send("reconnect_request", {{"session_token", token}});
    EXPECT_EQ(fresh.expect("disconnect").at("reason").as_string(), "Sesija je istekla.");
  }
}

// The mirror of the previous test: the notice goes to the other partner, whichever role ends the
// session.
TEST_F(Session, HostDisconnectTellsTheViewer) {
  host().send("disconnect");
  EXPECT_EQ(viewer().expect("disconnect").at("reason").as_string(), "Partner je prekinuo vezu.");
  host().sync();  // the sender hears nothing back
}

// The two frames carry different marks at byte 9, so a frame routed to the wrong session would
// show up as 3 in place of 9, or the reverse.
TEST_F(Session, OtherSessionsAreUndisturbed) {
  const Pair other = start_session(relay.port());
  other.host.ws->send_binary(frame_bytes(50, 9));
  host().ws->send_binary(frame_bytes(50, 3));
  EXPECT_EQ(static_cast<unsigned char>(other.viewer.ws->receive().data.at(9)), 9);
  EXPECT_EQ(static_cast<unsigned char>(viewer().ws->receive().data.at(9)), 3);
}

}  // namespace
}  // namespace zuva::test
