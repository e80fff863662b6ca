/*
 * Plays the clients of a relay Hub on one thread: whatever the hub queues for a client is popped,
 * checked and reported as sent here. join() drains its client at once, so an assign_id queued by
 * the join is read before the target needs the id. After other traffic, settle() polls the loop,
 * removes clients marked as closing and drains the rest.
 */
#include "relay_harness.hpp"

#include <cstdlib>
#include <span>
#include <stdexcept>

#include <boost/json.hpp>

#include "relay/features.hpp"
#include "relay/message_checks.hpp"
#include "shared/models.hpp"

namespace zuva::fuzz {

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

RelayHarness::RelayHarness(RelaySettings settings)
    : _budget(settings.memory_budget),
      _hub(std::make_unique<Hub>(_io.get_executor(), settings, _metrics, _budget)),
      _clients(8) {}

// Members die in reverse order, which would free the outboxes before the hub that was given raw
// pointers to them, so the hub goes first.
RelayHarness::~RelayHarness() { _hub.reset(); }

void RelayHarness::join(std::size_t slot, Announcement announcement) {
  ScriptedClient& client = _clients.at(slot);
  client = ScriptedClient{};
  client.outbox = std::make_unique<Outbox>(64u * 1024 * 1024, FramePolicy::latest_at_tail);
  client.announcement = announcement;
  // The callback only sets a flag and settle() does the leaving later, so the hub is not
  // re-entered from its own call.
  client.handle = _hub->join(ClientLink{client.outbox.get(), [this, slot](bool) { _clients[slot].closing = true; },
                                        "127.0.0.1:" + std::to_string(40000 + slot), announcement});
  _drain(client);
}

void RelayHarness::leave(std::size_t slot) {
  ScriptedClient& client = _clients.at(slot);
  if (client.outbox == nullptr) return;
  _hub->leave(client.handle);
  client.outbox.reset();
}

void RelayHarness::settle() {
  // A poll() that runs out of work leaves the context stopped, and without restart() the next one
  // would run nothing.
  _io.restart();
  _io.poll();
  // Leaving comes before draining, so anything a departure queues for a partner is checked in this
  // same pass; the closing client's own unread messages are dropped.
  for (std::size_t slot = 0; slot < _clients.size(); ++slot) {
    if (live(slot) && _clients[slot].closing) leave(slot);
  }
  for (auto& client : _clients) {
    if (client.outbox != nullptr) _drain(client);
  }
}

// What reaches a client must be readable by the client's reader, and of an extension only what
// it announced: a base client sees base messages with base payloads only.
void RelayHarness::_drain(ScriptedClient& client) {
  const FeatureSet features = client.announcement.features;
  // sent() stands in the loop's step so that each continue below still reaches it.
  for (auto message = client.outbox->pop(); message;
       client.outbox->sent(std::move(*message)), message = client.outbox->pop()) {
    const std::string& data = message->data;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    if (message->frame) {
      check(is_binary_message(bytes));
      FrameMessage::from_bytes(bytes);  // throws (and the target aborts) if it cannot be read
      continue;
    }
    if (message->binary) {
      check(features.has(Feature::regions) && classify_binary(bytes) == BinaryKind::region_update);
      continue;
    }
    if (auto extension = read_extension_message(data)) {
      check(features.has(feature_of(extension->type)));
      check(extension->payload.is_object());
      continue;
    }
    const ControlMessage read = ControlMessage::from_json(data);
    const auto* payload = read.payload.if_object();
    check(payload != nullptr);
    if (payload->contains("partner_features")) check(client.announcement.made);
    if (read.type == MessageType::INPUT_EVENT) {
      const auto needed = feature_needed(read.type, read.payload);
      check(!needed || features.has(*needed));
    }
    if (read.type == MessageType::ASSIGN_ID) client.id = std::string(payload->at("id").as_string());
    // Tokens pile up oldest first, so a target can pick a stale one by counting back from the end.
    if (read.type == MessageType::SESSION_STARTED || read.type == MessageType::RECONNECT_ACCEPTED) {
      client.tokens.emplace_back(payload->at("session_token").as_string());
    }
  }
}

}  // namespace zuva::fuzz
