#include "relay/cluster_node.hpp"

#include "shared/log.hpp"

namespace zuva {

ClusterNode::ClusterNode(const ClusterOptions& options, Hub& hub, boost::asio::any_io_executor hub_executor,
                         const RelaySettings& settings, MemoryBudget& budget)
    : _tunnels(hub, options.node_name, settings.max_queue_bytes, budget,
               [this](const std::string& node, std::string bytes) { _link.send(node, std::move(bytes)); }),
      _link(options, std::move(hub_executor), [this](std::string bytes) { _tunnels.on_envelope(std::move(bytes)); }) {
  ClusterHooks hooks;
  DirectoryHooks directory;
  _tunnels.hook_into(hooks);
  _link.hook_into(hooks, directory);
  hub.join_cluster(std::move(hooks), std::move(directory));
  log_info("Relay node %s joined the cluster", options.node_name.c_str());
}

}  // namespace zuva
