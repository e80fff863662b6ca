// A scripted WebSocket client for tests: the partner a client under test talks to through the
// relay. Reads on its own thread into a queue; every public operation is for the test's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared/models.hpp"

namespace zuva::test {

struct WsMessage {
  bool binary = false;
  std::string data;
};

class WsClient {
 public:
  // Connects to ws://127.0.0.1:port/ and starts reading; throws when the connection fails.
  explicit WsClient(std::uint16_t port);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  void send(const ControlMessage& message);
  void send_text(const std::string& text);
  void send_binary(const std::vector<std::uint8_t>& bytes);

  // The next message of any kind, or nothing at the deadline.
  std::optional<WsMessage> receive(std::chrono::milliseconds timeout);
  // Skips messages until a control message of `type` arrives; frames met on the way are counted.
  std::optional<ControlMessage> wait_for(MessageType type, std::chrono::milliseconds timeout);
  // Skips control messages until a frame arrives.
  std::optional<FrameMessage> wait_for_frame(std::chrono::milliseconds timeout);
  int frames_seen() const;
  bool closed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace zuva::test
