// The hub's side of one connection's writer: the connection's outgoing queue, and the hand-over of
// its messages one at a time to the writer on the connection's own thread. A message leaves the
// queue only when the writer is free and, for a frame, when the client has room for it, so that
// until then a newer frame replaces it here. Hub thread only; hand_over must stay callable for the
// feed's life (it posts to the connection's thread).
#pragma once

#include <functional>
#include <optional>

#include "relay/frame_gate.hpp"
#include "relay/outbox.hpp"
#include "relay/tcp_send_state.hpp"

namespace zuva {

// What the writer gets when it asks: a message to write, or when there is none it may take now,
// the verdict: probe (ping first), hold (ask again a little later), or now (ask again at once:
// something came).
struct Handover {
  std::optional<OutMessage> message;
  FrameStart verdict = FrameStart::now;
};

class WriterFeed {
 public:
  WriterFeed(std::size_t limit_bytes, MemoryBudget& budget, std::function<void(Handover)> hand_over);
  WriterFeed(const WriterFeed&) = delete;
  WriterFeed& operator=(const WriterFeed&) = delete;

  Outbox& outbox() { return _outbox; }
  // The writer is free; state is its socket's, read just now; written, the message it has just
  // written, if any. Answered through hand_over, at once or after the next push.
  void writer_free(const std::optional<TcpSendState>& state, std::optional<OutMessage> written);

 private:
  void _pushed();
  // Whether the next message may go to a writer whose socket is in this state (now when none waits).
  FrameStart _next_start(const std::optional<TcpSendState>& state);

  Outbox _outbox;
  FrameGate _gate;
  std::function<void(Handover)> _hand_over;
  bool _writer_waits = false;  // it asked and got nothing: the next push is for it
  std::optional<TcpSendState> _waiting_state;  // what it sent when it asked
};

}  // namespace zuva
