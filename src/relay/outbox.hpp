// The outgoing FIFO of one client: a live connection's send queue, or what is kept for a session
// slot while its client is away. io_context thread only; the callbacks must outlive the Outbox.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace zuva {

struct OutMessage {
  std::string data;
  bool frame = false;  // a binary frame message, which a newer frame may replace
  bool binary = false;  // another binary message (a region update), never replaced
  bool is_binary() const { return frame || binary; }
};

enum class FramePolicy {
  latest_at_tail,  // a new frame replaces a frame at the tail (a live viewer)
  newest_only,     // only the newest frame is kept anywhere in the queue (an away viewer)
};

class Outbox {
 public:
  Outbox(std::size_t limit_bytes, FramePolicy policy);

  // Called after every successful push, to wake the writer.
  void set_on_push(std::function<void()> callback);
  // Called once when a push makes the queue pass the limit; the queue is then emptied and
  // refuses everything from then on.
  void set_on_overflow(std::function<void()> callback);

  void push(OutMessage message);
  void push_all(std::deque<OutMessage> messages);
  std::optional<OutMessage> pop();
  std::deque<OutMessage> take_all();

  // The newest frame pop() handed out, kept until the client's next message shows it was read:
  // if the connection dies first, it may never have arrived.
  void forget_last_frame() { _last_frame.reset(); }
  std::optional<std::string> take_last_frame();

  const OutMessage* front() const { return _queue.empty() ? nullptr : &_queue.front(); }
  std::size_t queued_bytes() const { return _bytes; }
  std::size_t size() const { return _queue.size(); }
  bool overflowed() const { return _overflowed; }

 private:
  std::size_t _limit;
  FramePolicy _policy;
  std::deque<OutMessage> _queue;
  std::size_t _bytes = 0;
  bool _overflowed = false;
  std::optional<std::string> _last_frame;
  std::function<void()> _on_push;
  std::function<void()> _on_overflow;
};

}  // namespace zuva
