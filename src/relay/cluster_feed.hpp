// The messages for one client on their way to another relay node: one at a time is handed to
// NATS, the others wait in a queue with the rules of a connection's (latest-wins for frames, the
// queue limit and the memory budget), so that a slow path between nodes makes a viewer see fewer
// frames, never older ones. A last envelope (the client left, or its connection is to close) goes
// after everything queued. Hub thread only; what is still queued when the feed is destroyed is
// dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "relay/cluster_envelope.hpp"
#include "relay/memory_budget.hpp"
#include "relay/outbox.hpp"

namespace zuva {

class ClusterFeed {
 public:
  // send: the bytes to the node, then done on the hub thread once NATS took them.
  using Send = std::function<void(std::string bytes, std::function<void()> done)>;
  // wrap: the envelope that carries a queued message.
  using Wrap = std::function<Envelope(const OutMessage& message)>;

  // on_overflow: the queue passed its limit or lost to the budget, and was emptied.
  ClusterFeed(std::size_t limit_bytes, MemoryBudget& budget, Send send, Wrap wrap, std::function<void()> on_overflow);
  ~ClusterFeed();
  ClusterFeed(const ClusterFeed&) = delete;
  ClusterFeed& operator=(const ClusterFeed&) = delete;

  // Valid while the feed exists.
  Outbox& queue();
  // finished: once last is handed to NATS; it may destroy the feed.
  void finish(Envelope last, std::function<void()> finished = {});

 private:
  struct State;
  std::shared_ptr<State> _state;
};

}  // namespace zuva
