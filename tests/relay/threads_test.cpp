// The relay on several threads, driven from several test threads at once: sessions whose partners
// sit on different relay threads stream, resume and end while others do the same; many viewers ask
// one host at the same moment. Built with ThreadSanitizer, the relay's log must hold no report.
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
