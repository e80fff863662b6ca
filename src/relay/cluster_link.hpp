// A relay node's link to the NATS cluster: its own subject, on which the other nodes reach it, a
// heartbeat every second on a subject of all nodes,
// and two JetStream key-value buckets with expiry, the ID directory (ID -> node) and the session
// tokens (SHA-256 of the token -> node). Every key this node holds is written again well within the expiry, so
// the keys of a node that died go away by themselves. Threads: the NATS client's own deliver what
// arrives; one thread of its own sends, in the order given; two more do the key-value calls, which
// wait for their answers: one the lookups, one the writes. What arrives and every answer is posted onto the hub's executor,
// where the callbacks run; they must outlive the ClusterLink. Its operations: any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "relay/cluster_hooks.hpp"
#include "relay/settings.hpp"

namespace zuva {

class ClusterLink {
 public:
  // Connects, makes sure the buckets exist and subscribes. Throws std::runtime_error with a clear
  // message when the cluster cannot be reached in time.
  // on_message: what came on the node's subject; on_alive: the name in a node's heartbeat, this
  // node's own included. largest_message: the largest client message, which must fit in one NATS
  // message with its envelope.
  ClusterLink(const ClusterOptions& options, std::size_t largest_message, boost::asio::any_io_executor hub,
              std::function<void(std::string bytes)> on_message, std::function<void(std::string node)> on_alive);
  // Waits until what was handed to it is sent and written.
  ~ClusterLink();
  ClusterLink(const ClusterLink&) = delete;
  ClusterLink& operator=(const ClusterLink&) = delete;

  // To the node's subject; done, when given, runs on the hub's executor once the NATS client took
  // the bytes and has no more than a few MiB waiting for its server.
  void send(const std::string& node, std::string bytes, std::function<void()> done);
  // The directory and token hooks of a hub (find_id, find_token, hold_token, drop_token).
  void hook_into(ClusterHooks& hooks, DirectoryHooks& directory);

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace zuva
