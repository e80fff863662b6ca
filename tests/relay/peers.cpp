#include "relay/peers.hpp"

#include <stdexcept>

#include <boost/json.hpp>

#include "shared/models.hpp"

namespace zuva::test {

void Peer::send(const std::string& type, boost::json::object payload) const {
  ws->send_text(control_text(type, std::move(payload)));
}

boost::json::object Peer::expect(const std::string& type) const {
  auto message = ws->receive_control();
  const auto& got = message.at("type").as_string();
  if (got != type) throw std::runtime_error("expected " + type + ", got " + boost::json::serialize(message));
  return message.at("payload").as_object();
}

void Peer::sync() const {
  ws->send_text("{}");
  expect("error");
}

Peer join(unsigned short port, const std::string& ca_file, int receive_buffer) {
  Peer peer;
  peer.ws = std::make_unique<WsClient>(port, ca_file, 5s, receive_buffer);
  peer.id = std::string(peer.expect("assign_id").at("id").as_string());
  return peer;
}

Pair start_session(unsigned short port, int viewer_receive_buffer) {
  return pair_up(join(port), join(port, {}, viewer_receive_buffer));
}

Pair pair_up(Peer host, Peer viewer) {
  Pair pair{std::move(host), std::move(viewer)};
  pair.viewer.send("connect_request", {{"target_id", pair.host.id}});
  pair.host.expect("connect_request");
  pair.host.send("connect_response", {{"accepted", true}});
  pair.host.token = std::string(pair.host.expect("session_started").at("session_token").as_string());
  pair.viewer.token = std::string(pair.viewer.expect("session_started").at("session_token").as_string());
  return pair;
}

std::string frame_bytes(std::size_t jpeg_size, unsigned char mark) {
  FrameMessage frame{640, 480, std::vector<std::uint8_t>(jpeg_size, mark)};
  const auto bytes = frame.to_bytes();
  return {bytes.begin(), bytes.end()};
}

}  // namespace zuva::test
