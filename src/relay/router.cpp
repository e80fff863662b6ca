#include "relay/router.hpp"

namespace zuva {

bool Router::claim(const std::string& id, Outbox& mailbox) { return _mailboxes.emplace(id, &mailbox).second; }

void Router::redirect(const std::string& id, Outbox& mailbox) { _mailboxes[id] = &mailbox; }

void Router::release(const std::string& id) { _mailboxes.erase(id); }

bool Router::is_taken(std::string_view id) const { return _mailboxes.find(id) != _mailboxes.end(); }

bool Router::deliver(std::string_view id, OutMessage message) {
  const auto found = _mailboxes.find(id);
  if (found == _mailboxes.end()) return false;
  found->second->push(std::move(message));
  return true;
}

}  // namespace zuva
