/*
 * Maps each ID to a borrowed mailbox pointer and reports changes to the cluster's directory
 * through hooks that may be unset. The map changes first, so a hook runs with the new local state
 * in place.
 */
#include "relay/router.hpp"

namespace zuva {

bool Router::claim(const std::string& id, Outbox& mailbox, std::function<void(bool taken)> done) {
  // An existing entry is left as it was, and done is then never called.
  if (!_mailboxes.emplace(id, &mailbox).second) return false;
  if (_directory.claim) {
    _directory.claim(id, std::move(done));
  } else {
    done(false);
  }
  return true;
}

bool Router::adopt(const std::string& id, Outbox& mailbox) {
  if (!_mailboxes.emplace(id, &mailbox).second) return false;
  if (_directory.adopt) _directory.adopt(id);
  return true;
}

void Router::forget(const std::string& id) {
  if (_mailboxes.erase(id) != 0 && _directory.forget) _directory.forget(id);
}

// Overwrites where claim() would refuse, and adds an ID that is missing; the directory is not
// told.
void Router::redirect(const std::string& id, Outbox& mailbox) { _mailboxes[id] = &mailbox; }

void Router::release(const std::string& id) {
  if (_mailboxes.erase(id) != 0 && _directory.release) _directory.release(id);
}

bool Router::is_taken(std::string_view id) const { return _mailboxes.find(id) != _mailboxes.end(); }

bool Router::deliver(std::string_view id, OutMessage message) {
  const auto found = _mailboxes.find(id);
  if (found == _mailboxes.end()) return false;
  found->second->push(std::move(message));
  return true;
}

}  // namespace zuva
