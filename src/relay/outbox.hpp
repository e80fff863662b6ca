// The outgoing FIFO of one client: a live connection's send queue, or what is kept for a session
// slot while its client is away. io_context thread only; the callbacks must outlive the Outbox.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "relay/memory_budget.hpp"

namespace zuva {

struct OutMessage {
  std::string data;
  bool frame = false;  // a binary frame message, which a newer frame may replace
  bool binary = false;  // another binary message (a region update), never replaced
  bool is_binary() const { return frame || binary; }
};

enum class Overflow {
  queue_limit,    // this queue passed its own limit
  memory_budget,  // the relay's budget ran out and this queue held the most
};

enum class FramePolicy {
  latest_at_tail,  // a new frame replaces a frame at the tail (a live viewer)
  newest_only,     // only the newest frame is kept anywhere in the queue (an away viewer)
};

// What a queued message really takes: its string's allocation and the queue's share for it.
std::size_t allocation(const OutMessage& message);

// Limits count what the messages really take: each string's allocation and the queue's own share
// per message, so that a flood of small messages is bounded as well as a few big ones.
class Outbox {
 public:
  // budget, when given, must outlive the Outbox.
  Outbox(std::size_t limit_bytes, FramePolicy policy, MemoryBudget* budget = nullptr);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Called after every successful push, to wake the writer.
  void set_on_push(std::function<void()> callback);
  // Called once when the queue passes its limit or loses to the memory budget; the queue is then
  // emptied and refuses everything from then on.
  void set_on_overflow(std::function<void(Overflow)> callback);
  // Called for every frame that a newer one replaces before it was sent.
  void set_on_frame_replaced(std::function<void()> callback);

  void push(OutMessage message);
  void push_all(std::deque<OutMessage> messages);
  std::optional<OutMessage> pop();
  std::deque<OutMessage> take_all();
  void overflow(Overflow reason);

  // The writer is done with a message pop() handed out. The newest frame written is kept until the
  // client's next message shows it was read: if the connection dies first, it may never have
  // arrived. Given back rather than copied at pop(), so that a frame's bytes are never copied.
  void sent(OutMessage message);
  void forget_last_frame() { _last_frame.reset(); }
  std::optional<std::string> take_last_frame();

  const OutMessage* front() const { return _queue.empty() ? nullptr : &_queue.front(); }
  std::size_t queued_bytes() const { return _bytes; }  // payload only
  std::size_t allocated_bytes() const { return _allocated; }
  std::size_t size() const { return _queue.size(); }
  bool overflowed() const { return _overflowed; }

 private:
  std::size_t _limit;
  FramePolicy _policy;
  std::deque<OutMessage> _queue;
  std::size_t _bytes = 0;
  std::size_t _allocated = 0;
  bool _overflowed = false;
  MemoryBudget* _budget;
  std::optional<std::string> _last_frame;
  std::function<void()> _on_push;
  std::function<void(Overflow)> _on_overflow;
  std::function<void()> _on_frame_replaced;

  void _count(const OutMessage& message);
  void _uncount(const OutMessage& message);
  void _replaced(const OutMessage& frame);
};

}  // namespace zuva
