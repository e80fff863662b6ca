// Reads the raw bytes a WebSocket client sends (masked frames) without answering any of them, for
// a test peer that ignores closes and pings. Not thread-safe; one per connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuva::test {

struct ReceivedMessage {
  bool text = false;
  std::string data;
};

class ClientFrames {
 public:
  // Takes the next bytes from the wire; returns the messages they completed, in order.
  std::vector<ReceivedMessage> take(const char* data, std::size_t size);
  // Status codes of the close frames seen so far (0 for a close without one).
  const std::vector<int>& close_codes() const { return _close_codes; }

 private:
  std::string _pending;                      // bytes of a frame not yet whole
  std::optional<ReceivedMessage> _fragmented;  // a message whose last frame has not come yet
  std::vector<int> _close_codes;
};

}  // namespace zuva::test
