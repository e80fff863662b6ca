// Where each client ID is served and how a message reaches it: every ID this hub serves is a
// mailbox in this process; on a node of a cluster the IDs it serves are kept in step with the
// cluster's directory (the hub asks that for the IDs it does not serve). io_context thread only;
// mailboxes are owned by their connection or session slot and must stay valid until released or
// redirected.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "relay/cluster_hooks.hpp"
#include "relay/outbox.hpp"

namespace zuva {

class Router {
 public:
  // Of a relay node in a cluster: the IDs it serves are kept in the cluster's directory.
  void set_directory(DirectoryHooks directory) { _directory = std::move(directory); }
  // Takes a fresh ID for a mailbox; false when the ID is already taken here. Otherwise done tells,
  // at once on a single node and once the cluster's directory answered on one of several, whether
  // another node holds it already.
  bool claim(const std::string& id, Outbox& mailbox, std::function<void(bool taken)> done);
  // Takes an ID another node served until now; false when the ID is already taken here.
  bool adopt(const std::string& id, Outbox& mailbox);
  // Lets go of an ID that another node serves from now on.
  void forget(const std::string& id);
  // Points a taken ID at another mailbox (a client came back, or went away).
  void redirect(const std::string& id, Outbox& mailbox);
  void release(const std::string& id);

  // Where is client X: true while the ID is taken here.
  bool is_taken(std::string_view id) const;
  // Deliver to client X; false (and nothing queued) when the ID is not served.
  bool deliver(std::string_view id, OutMessage message);

  std::size_t size() const { return _mailboxes.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Outbox*, Hash, std::equal_to<>> _mailboxes;
  DirectoryHooks _directory;
};

}  // namespace zuva
