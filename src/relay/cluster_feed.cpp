#include "relay/cluster_feed.hpp"

#include <optional>
#include <utility>

namespace zuva {

struct ClusterFeed::State : std::enable_shared_from_this<ClusterFeed::State> {
  State(std::size_t limit_bytes, MemoryBudget& budget, Send send, Wrap wrap)
      : queue(limit_bytes, FramePolicy::latest_at_tail, &budget), send(std::move(send)), wrap(std::move(wrap)) {}

  void pump() {
    if (busy) return;
    if (auto message = queue.pop()) {
      busy = true;
      // Weak: a feed destroyed meanwhile sends no more, also when its answer comes after the hub's end.
      send(encode_envelope(wrap(*message)), [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
          self->busy = false;
          self->pump();
        }
      });
      // Kept as for a connection here: a viewer's newest frame may be sent again after a resume.
      queue.sent(std::move(*message));
      return;
    }
    if (last) {
      send(encode_envelope(*last), {});
      last.reset();
      if (finished) std::exchange(finished, {})();
    }
  }

  Outbox queue;
  Send send;
  Wrap wrap;
  bool busy = false;  // a message is on its way to NATS
  std::optional<Envelope> last;
  std::function<void()> finished;
};

ClusterFeed::ClusterFeed(std::size_t limit_bytes, MemoryBudget& budget, Send send, Wrap wrap,
                         std::function<void()> on_overflow)
    : _state(std::make_shared<State>(limit_bytes, budget, std::move(send), std::move(wrap))) {
  State* state = _state.get();  // the queue is the state's own: it calls back only while the state lives
  _state->queue.set_on_push([state] { state->pump(); });
  _state->queue.set_on_overflow([on_overflow = std::move(on_overflow)](Overflow) { on_overflow(); });
}

ClusterFeed::~ClusterFeed() = default;

Outbox& ClusterFeed::queue() { return _state->queue; }

void ClusterFeed::finish(Envelope last, std::function<void()> finished) {
  const std::shared_ptr<State> state = _state;  // finished may destroy this feed
  state->last = std::move(last);
  state->finished = std::move(finished);
  state->pump();
}

}  // namespace zuva
