#include "relay/writer_feed.hpp"

namespace zuva {

WriterFeed::WriterFeed(std::size_t limit_bytes, MemoryBudget& budget, std::function<void(Handover)> hand_over)
    : _outbox(limit_bytes, FramePolicy::latest_at_tail, &budget), _hand_over(std::move(hand_over)) {
  _outbox.set_on_push([this] { _pushed(); });
}

void WriterFeed::writer_free(const std::optional<TcpSendState>& state, std::optional<OutMessage> written) {
  if (written) _outbox.sent(std::move(*written));
  _writer_waits = false;
  const FrameStart start = _next_start(state);
  if (start == FrameStart::now) {
    if (_outbox.front() == nullptr) {
      _writer_waits = true;
      _waiting_state = state;
      return;
    }
    _hand_over(Handover{_outbox.pop(), FrameStart::now});
    return;
  }
  _writer_waits = true;
  _waiting_state = state;
  _hand_over(Handover{std::nullopt, start});
}

// The writer waits: the state it sent is older, and since then its socket can only have sent more.
// When that old state lets the message go, it goes at once; otherwise the writer looks again.
void WriterFeed::_pushed() {
  if (!_writer_waits) return;
  _writer_waits = false;
  if (_next_start(_waiting_state) == FrameStart::now) {
    _hand_over(Handover{_outbox.pop(), FrameStart::now});
  } else {
    _hand_over(Handover{});
  }
}

FrameStart WriterFeed::_next_start(const std::optional<TcpSendState>& state) {
  const OutMessage* next = _outbox.front();
  if (next == nullptr || !next->frame) return FrameStart::now;
  return _gate.check(state, next->data.size());
}

}  // namespace zuva
