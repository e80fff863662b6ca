#include "relay/writer_feed.hpp"

namespace zuva {

WriterFeed::WriterFeed(std::size_t limit_bytes, MemoryBudget& budget, std::function<void(Handover)> hand_over)
    : _outbox(limit_bytes, FramePolicy::latest_at_tail, &budget), _hand_over(std::move(hand_over)) {
  _outbox.set_on_push([this] { _pushed(); });
}

void WriterFeed::writer_free(const std::optional<TcpSendState>& state) {
  const OutMessage* next = _outbox.front();
  if (next == nullptr) {
    _writer_waits = true;
    return;
  }
  if (next->frame) {
    const FrameStart start = _gate.check(state, next->data.size());
    if (start != FrameStart::now) {
      _writer_waits = true;
      _hand_over(Handover{std::nullopt, start});
      return;
    }
  }
  _writer_waits = false;
  _hand_over(Handover{_outbox.pop(), FrameStart::now});
}

void WriterFeed::_pushed() {
  if (!_writer_waits) return;
  _writer_waits = false;
  _hand_over(Handover{});
}

}  // namespace zuva
