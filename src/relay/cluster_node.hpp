// A relay that is one node of a cluster (--cluster): its link to NATS and the tunnels of the
// clients whose connection and protocol state are on different nodes, joined to the hub.
// Hub thread only; the hub and the budget must outlive it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "relay/cluster_link.hpp"
#include "relay/cluster_tunnels.hpp"
#include "relay/hub.hpp"
#include "relay/settings.hpp"

namespace zuva {

class ClusterNode {
 public:
  // Throws std::runtime_error when the NATS cluster cannot be reached.
  ClusterNode(const ClusterOptions& options, Hub& hub, boost::asio::any_io_executor hub_executor,
              const RelaySettings& settings, MemoryBudget& budget);

  // Shutdown: the connections here whose state is on other nodes are closed too.
  void close_all(bool graceful);

 private:
  void _check_nodes_later();

  ClusterTunnels _tunnels;
  boost::asio::steady_timer _node_check;
  ClusterLink _link;  // after the tunnels: its threads end first
};

}  // namespace zuva
