/*
 * Drives test clients through the relay's protocol and builds the binary messages they send. join
 * connects a client and reads its ID, and pair_up takes two such clients through request, answer
 * and session_started, after which both hold a token. Replies are read strictly in order: a
 * message left unread is what the next expect gets, and it throws if the type differs.
 */
#include "relay/peers.hpp"

#include <stdexcept>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "shared/models.hpp"

namespace zuva::test {

void Peer::send(const std::string& type, boost::json::object payload) const {
  ws->send_text(control_text(type, std::move(payload)));
}

// The message is consumed even when its type is wrong, and its full text goes into the exception.
boost::json::object Peer::expect(const std::string& type) const {
  auto message = ws->receive_control();
  const auto& got = message.at("type").as_string();
  if (got != type) throw std::runtime_error("expected " + type + ", got " + boost::json::serialize(message));
  return message.at("payload").as_object();
}

// Control messages still waiting for this peer have to be read first, or expect meets one of them
// instead of the error.
void Peer::sync() const {
  ws->send_text("{}");
  expect("error");
}

Peer join(unsigned short port, const std::string& ca_file, int receive_buffer,
          const std::optional<std::string>& features) {
  Peer peer;
  peer.ws = std::make_unique<WsClient>(port, ca_file, 5s, receive_buffer, features);
  peer.id = std::string(peer.expect("assign_id").at("id").as_string());
  return peer;
}

std::vector<std::string> keys_of(const boost::json::object& object) {
  std::vector<std::string> keys;
  for (const auto& item : object) keys.emplace_back(item.key());
  return keys;
}

// C++ does not fix which of the two join calls runs first, so a test must not rely on the order of
// the IDs.
Pair start_session(unsigned short port, int viewer_receive_buffer) {
  return pair_up(join(port), join(port, {}, viewer_receive_buffer));
}

Pair pair_up(Peer host, Peer viewer) {
  Pair pair{std::move(host), std::move(viewer)};
  pair.viewer.send("connect_request", {{"target_id", pair.host.id}});
  pair.host.expect("connect_request");
  pair.host.send("connect_response", {{"accepted", true}});
  // Each side gets its own session_started with its own token; both are read here so that later
  // calls to expect start after them.
  for (Peer* peer : {&pair.host, &pair.viewer}) {
    peer->started = peer->expect("session_started");
    peer->token = std::string(peer->started.at("session_token").as_string());
  }
  return pair;
}


Pair start_session_announcing(unsigned short port, const std::optional<std::string>& host_features,
                              const std::optional<std::string>& viewer_features) {
  return pair_up(join(port, {}, 0, host_features), join(port, {}, 0, viewer_features));
}

void expect_latest_wins_while_viewer_waits(const Peer& host, const Peer& viewer) {
  constexpr int FRAMES = 40;
  for (int i = 1; i <= FRAMES; ++i) {
    host.ws->send_binary(frame_bytes(200'000, static_cast<unsigned char>(i)));
    // Frame 10 is followed by the text "10", frame 20 by "20" and so on, which lets the reader
    // match each control message to the frame before it.
    if (i % 10 == 0) host.send("clipboard_update", {{"text", std::to_string(i)}});
  }
  host.send("clipboard_update", {{"text", "end"}});
  int last_frame = 0;
  int last_control = 0;
  int frames = 0;
  for (;;) {
    const Received r = viewer.ws->receive(10s);
    if (r.text) {
      const auto text = boost::json::parse(r.data).at("payload").at("text").as_string();
      if (text == "end") break;
      const int mark = std::stoi(std::string(text));
      EXPECT_EQ(last_frame, mark) << "the frame sent just before a control message arrives before it";
      last_control = mark;
    } else {
      // Offset 9 lies in the JPEG part, where frame_bytes made each byte the mark.
      const int mark = static_cast<unsigned char>(r.data.at(9));
      EXPECT_GT(mark, last_frame);
      EXPECT_GT(mark, last_control);
      last_frame = mark;
      ++frames;
    }
  }
  EXPECT_EQ(last_frame, FRAMES);
  EXPECT_EQ(last_control, FRAMES);
  // How many frames are skipped depends on timing, so only the upper bound is checked.
  EXPECT_LE(frames, FRAMES);
}

std::string frame_bytes(std::size_t jpeg_size, unsigned char mark) {
  FrameMessage frame{640, 480, std::vector<std::uint8_t>(jpeg_size, mark)};
  const auto bytes = frame.to_bytes();
  return {bytes.begin(), bytes.end()};
}

// The fixed part takes 1 + 3 * 4 + 2 = 15 bytes and each rectangle 20 + data_size, so the defaults
// give 15 + 24 = 39 bytes.
std::string region_bytes(std::uint32_t seq, std::size_t rects, std::size_t data_size) {
  std::string bytes(1, '\x02');
  const auto put_u32 = [&](std::uint64_t value) {
    // Highest byte first: 640 is written as 00 00 02 80.
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  };
  put_u32(seq);
  put_u32(640);
  put_u32(480);
  bytes += static_cast<char>(rects >> 8);
  bytes += static_cast<char>(rects & 0xFF);
  for (std::size_t i = 0; i < rects; ++i) {
    for (const std::uint64_t field : {std::uint64_t{i}, std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1}, std::uint64_t{data_size}}) {
      put_u32(field);
    }
    // The fill is the low byte of seq, so 258 fills with 2.
    bytes.append(data_size, static_cast<char>(seq));
  }
  return bytes;
}

std::string sealed_bytes(SealedKind kind, std::uint64_t counter, std::size_t inner_size) {
  // Filled with x throughout; the header then overwrites the first SEALED_HEADER_SIZE bytes.
  std::string bytes(SEALED_OVERHEAD + inner_size, 'x');
  write_sealed_header({kind, counter}, std::span<std::uint8_t, SEALED_HEADER_SIZE>(
                                           reinterpret_cast<std::uint8_t*>(bytes.data()), SEALED_HEADER_SIZE));
  return bytes;
}

}  // namespace zuva::test
