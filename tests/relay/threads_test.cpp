// The relay on several threads, driven from several test threads at once: sessions whose partners
// sit on different relay threads stream, resume and end while others do the same; hosts stream on
// while their viewers are away and come back; many viewers ask one host at the same moment. Built
// with ThreadSanitizer, the relay's log must hold no report.
#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "relay/peers.hpp"
#include "support/relay_process.hpp"

namespace zuva::test {
namespace {

namespace json = boost::json;

constexpr int TEST_THREADS = 8;

// Runs body(i) on TEST_THREADS threads at once; failures inside are gtest's, reported per thread.
template <class Body>
void on_threads(Body body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < TEST_THREADS; ++i) threads.emplace_back([&body, i] { body(i); });
  for (auto& thread : threads) thread.join();
}

void expect_no_race_reports(const RelayProcess& relay) {
  EXPECT_EQ(relay.log().find("ThreadSanitizer"), std::string::npos) << relay.log();
}

// The host streams frames with a clipboard_update after every tenth; the viewer reads at its pace.
// Frames only ever get newer, none overtakes a control message, and the last of each arrives.
// Marks first to last; a viewer that resumed may first get the last frame of before again.
void stream_and_check(const Pair& pair, int first, int last) {
  for (int i = first; i <= last; ++i) {
    pair.host.ws->send_binary(frame_bytes(50'000, static_cast<unsigned char>(i)));
    if (i % 10 == 0) pair.host.send("clipboard_update", {{"text", std::to_string(i)}});
  }
  pair.host.send("clipboard_update", {{"text", "end"}});
  int last_frame = 0;
  int last_control = 0;
  for (;;) {
    const Received r = pair.viewer.ws->receive(30s);
    if (r.text) {
      const auto text = json::parse(r.data).at("payload").at("text").as_string();
      if (text == "end") break;
      last_control = std::stoi(std::string(text));
      EXPECT_EQ(last_frame, last_control) << "the frame sent just before a control message arrives before it";
    } else {
      const int mark = static_cast<unsigned char>(r.data.at(9));
      EXPECT_GT(mark, last_frame);
      EXPECT_GT(mark, last_control);
      last_frame = mark;
    }
  }
  EXPECT_EQ(last_frame, last);
}

TEST(Threads, SessionsAcrossThreadsStreamResumeAndEndTogether) {
  RelayProcess relay({"--plain", "--threads", "4", "--resume-grace", "30"});
  std::vector<std::string> ids(2 * TEST_THREADS);
  std::atomic<int> resumed{0};
  on_threads([&](int i) {
    Pair pair = start_session(relay.port());
    ids[2 * i] = pair.host.id;
    ids[2 * i + 1] = pair.viewer.id;
    stream_and_check(pair, 1, 40);

    // The viewer's connection dies; a new one, on whichever thread, takes its slot and its ID back.
    pair.viewer.ws->drop();
    Peer back = join(relay.port());
    back.send("reconnect_request", {{"session_token", pair.viewer.token}});
    EXPECT_EQ(back.expect("assign_id").at("id").as_string(), pair.viewer.id);
    back.expect("reconnect_accepted");
    ++resumed;
    back.id = pair.viewer.id;
    const Pair again{std::move(pair.host), std::move(back)};
    stream_and_check(again, 41, 60);
    again.viewer.send("disconnect");
    again.host.expect("disconnect");
  });
  EXPECT_EQ(resumed.load(), TEST_THREADS);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "every ID is unique";
  expect_no_race_reports(relay);
}

// What a viewer gets back after a resume: while it was away the relay kept only the newest frame
// and every control message. Marks only grow, the last frame and control arrive, and so does every
// control message sent once the host heard its viewer was away.
void expect_resumed_stream(const Peer& viewer, int last, const std::vector<int>& controls_while_away) {
  int last_frame = 0;
  std::vector<int> controls;
  for (;;) {
    const Received r = viewer.ws->receive(30s);
    if (!r.text) {
      const int mark = static_cast<unsigned char>(r.data.at(9));
      EXPECT_GT(mark, last_frame);
      last_frame = mark;
      continue;
    }
    const auto text = json::parse(r.data).at("payload").at("text").as_string();
    if (text == "end") break;
    const int control = std::stoi(std::string(text));
    if (!controls.empty()) EXPECT_GT(control, controls.back());
    controls.push_back(control);
  }
  EXPECT_EQ(last_frame, last);
  for (const int control : controls_while_away) {
    EXPECT_NE(std::find(controls.begin(), controls.end(), control), controls.end()) << control << " was lost";
  }
}

TEST(Threads, HostsStreamOnWhileTheirViewersAreAwayAndComeBackOnOtherThreads) {
  RelayProcess relay({"--plain", "--threads", "4", "--resume-grace", "30"});
  on_threads([&](int) {
    Pair pair = start_session_announcing(relay.port(), std::string("presence"), std::nullopt);
    stream_and_check(pair, 1, 20);
    pair.viewer.ws->drop();
    pair.host.expect("partner_away");
    // Into the slot's hold now, from the host's thread, while other slots move on other threads.
    std::vector<int> controls_while_away;
    for (int i = 21; i <= 40; ++i) {
      pair.host.ws->send_binary(frame_bytes(50'000, static_cast<unsigned char>(i)));
      if (i % 5 == 0) {
        pair.host.send("clipboard_update", {{"text", std::to_string(i)}});
        controls_while_away.push_back(i);
      }
    }
    pair.host.sync();
    Peer back = join(relay.port());
    back.send("reconnect_request", {{"session_token", pair.viewer.token}});
    EXPECT_EQ(back.expect("assign_id").at("id").as_string(), pair.viewer.id);
    back.expect("reconnect_accepted");
    pair.host.expect("partner_back");
    pair.host.send("clipboard_update", {{"text", "end"}});
    expect_resumed_stream(back, 40, controls_while_away);
    back.id = pair.viewer.id;
    stream_and_check(Pair{std::move(pair.host), std::move(back)}, 41, 60);
  });
  expect_no_race_reports(relay);
}

TEST(Threads, ViewersAskingOneHostAtOnceGetOneSessionAndRefusals) {
  RelayProcess relay({"--plain", "--threads", "4", "--refusal-delay", "0", "--max-pending", "8"});
  Peer host = join(relay.port());
  std::vector<Peer> viewers(TEST_THREADS);
  for (auto& viewer : viewers) viewer = join(relay.port());
  on_threads([&](int i) { viewers[i].send("connect_request", {{"target_id", host.id}}); });
  std::set<std::string> askers;
  std::string last;
  for (int i = 0; i < TEST_THREADS; ++i) {
    last = std::string(host.expect("connect_request").at("viewer_id").as_string());
    askers.insert(last);
  }
  EXPECT_EQ(askers.size(), static_cast<std::size_t>(TEST_THREADS)) << "each request reached the host once";
  host.send("connect_response", {{"accepted", true}});  // answers the newest request
  host.expect("session_started");
  std::atomic<int> started{0};
  std::atomic<int> refused{0};
  on_threads([&](int i) {
    const auto answer = viewers[i].ws->receive_control(10s);
    const auto type = answer.at("type").as_string();
    if (type == "session_started") {
      ++started;
      EXPECT_EQ(viewers[i].id, last) << "the newest asker gets the session";
    } else {
      ++refused;
      EXPECT_EQ(type, "session_rejected");
      EXPECT_EQ(answer.at("payload").at("message").as_string(), "Klijent " + host.id + " je zauzet.");
    }
  });
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(refused.load(), TEST_THREADS - 1);
  expect_no_race_reports(relay);
}

}  // namespace
}  // namespace zuva::test
