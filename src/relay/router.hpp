// Where each client ID is served and how a message reaches it. Today every reachable ID is a
// mailbox in this process; a relay of several nodes replaces this class (a shared ID directory and
// a broker) without touching the protocol code. io_context thread only; mailboxes are owned by
// their connection or session slot and must stay valid until released or redirected.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "relay/outbox.hpp"

namespace zuva {

class Router {
 public:
  // Takes the ID for a mailbox; false when the ID is already taken.
  bool claim(const std::string& id, Outbox& mailbox);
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
};

}  // namespace zuva
