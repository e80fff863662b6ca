// The clients of a relay node whose connection and protocol state are on different nodes of the
// cluster. Handed over: a connection served here whose state is on another node; what it sends goes
// there, and what comes from there goes into its queue. Visitors: the state here of a client whose
// connection is on another node; the hub serves it as any client, through a queue that passes
// everything on at once, so that latest-wins for frames happens in the queue of the connection.
// Hub thread only; the hub and the budget must outlive it, send may be called from there only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "relay/cluster_envelope.hpp"
#include "relay/cluster_feed.hpp"
#include "relay/hub.hpp"

namespace zuva {

class ClusterTunnels {
 public:
  // send: an envelope to the named node, then done (when given) on the hub thread once NATS took it.
  using Send = std::function<void(const std::string& node, std::string bytes, std::function<void()> done)>;
  ClusterTunnels(Hub& hub, std::string node, std::size_t max_queue_bytes, MemoryBudget& budget, Send send);
  ~ClusterTunnels();
  ClusterTunnels(const ClusterTunnels&) = delete;
  ClusterTunnels& operator=(const ClusterTunnels&) = delete;

  // The hooks of a hub that hands clients over through these tunnels (hand_over, pass, passed_left).
  void hook_into(ClusterHooks& hooks);
  void on_envelope(std::string bytes);
  // A node said it is alive.
  void heard_from(const std::string& node);
  // Whether a node said nothing for longer than the node timeout (a node that started only just now
  // has heard none yet, and counts every node alive meanwhile).
  bool silent(const std::string& node) const;
  // The nodes silent for longer than the node timeout are gone: the visitors whose connections they
  // served have lost their connection, and the connections here whose state they held are closed,
  // so that their clients start again.
  void drop_silent();
  // Shutdown: every handed-over client's connection is asked to close.
  void close_all(bool graceful);

 private:
  struct HandedOver {
    std::string node;
    ClientLink link;
    bool closing = false;  // its node went silent
    std::unique_ptr<ClusterFeed> feed;  // what the client sends, to its node
  };
  struct Visitor {
    std::uint64_t number = 0;  // in the hub
    std::unique_ptr<ClusterFeed> feed;  // its mailbox, to its connection's node
  };
  using VisitorKey = std::pair<std::string, std::uint64_t>;  // node and client number there

  void _hand_over(std::uint64_t client, const std::string& node, const std::string& id, ClientLink link,
                  std::string text);
  void _pass(std::uint64_t client, std::string data, bool binary);
  void _passed_left(std::uint64_t client);
  void _visit(Envelope envelope);
  void _to_visitor(Envelope envelope);
  void _to_connection(Envelope envelope);
  void _send(const std::string& node, Envelope envelope);
  std::unique_ptr<ClusterFeed> _feed(const std::string& node, ClusterFeed::Wrap wrap, std::function<void()> on_overflow);

  Hub& _hub;
  std::string _node;
  std::size_t _max_queue_bytes;
  MemoryBudget& _budget;
  Send _send_bytes;
  std::unordered_map<std::uint64_t, HandedOver> _handed_over;
  std::map<VisitorKey, Visitor> _visitors;
  std::unordered_map<std::uint64_t, std::unique_ptr<ClusterFeed>> _leaving;  // handed-over clients that left
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> _heard;  // by node
  std::chrono::steady_clock::time_point _started = std::chrono::steady_clock::now();
};

}  // namespace zuva
