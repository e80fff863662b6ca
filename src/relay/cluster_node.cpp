/*
 * Ties the tunnels and the link together by callbacks: what the tunnels send leaves through the
 * link, and what the link receives, or hears of other nodes, goes to the tunnels. The constructor
 * gathers hooks from both, wraps the lookups, hands them to the hub and starts a check that runs
 * every second.
 */
#include "relay/cluster_node.hpp"

#include "shared/log.hpp"

namespace zuva {

ClusterNode::ClusterNode(const ClusterOptions& options, Hub& hub, boost::asio::any_io_executor hub_executor,
                         const RelaySettings& settings, MemoryBudget& budget)
    : _tunnels(hub, options.node_name, settings.max_queue_bytes, budget,
               [this](const std::string& node, std::string bytes, std::function<void()> done) {
                 // _link is built after _tunnels, so this may run only once both exist; the
                 // tunnels' constructor just stores it.
                 _link.send(node, std::move(bytes), std::move(done));
               }),
      _node_check(hub_executor),
      _link(
          options, settings.max_message_size, hub_executor,
          [this](std::string bytes) { _tunnels.on_envelope(std::move(bytes)); },
          [this](const std::string& node) { _tunnels.heard_from(node); }) {
  ClusterHooks hooks;
  DirectoryHooks directory;
  _tunnels.hook_into(hooks);
  _link.hook_into(hooks, directory);
  // A key a silent node held went with it: nobody holds it.
  for (auto* find : {&hooks.find_id, &hooks.find_token}) {
    *find = [this, ask = std::move(*find)](const std::string& key, NodeAnswer answer) {
      ask(key, [this, answer = std::move(answer)](std::optional<std::string> node) {
        if (node && _tunnels.silent(*node)) node.reset();
        answer(std::move(node));
      });
    };
  }
  hub.join_cluster(std::move(hooks), std::move(directory));
  _check_nodes_later();
  log_info("Relay node %s joined the cluster", options.node_name.c_str());
}

void ClusterNode::close_all(bool graceful) {
  _node_check.cancel();
  _tunnels.close_all(graceful);
}

void ClusterNode::_check_nodes_later() {
  _node_check.expires_after(std::chrono::seconds(1));
  _node_check.async_wait([this](boost::system::error_code ec) {
    // Cancelling the wait, as close_all does, brings an error here, which ends the chain of
    // checks.
    if (ec) return;
    _tunnels.drop_silent();
    _check_nodes_later();
  });
}

}  // namespace zuva
