/*
 * Carries a client's messages between the node with its connection and the node with its state, as
 * envelopes. The connection's node opens with a visit, passes on what the client sends and ends
 * with left; the other node joins a visitor to its hub on the visit and sends deliver and close
 * back. Client numbers belong to the connection's node, which therefore looks them up alone, while
 * the other node needs the node name as well. Both sides are also ended when the node opposite
 * goes silent.
 */
#include "relay/cluster_tunnels.hpp"

#include "shared/log.hpp"

namespace zuva {

namespace {

using Clock = std::chrono::steady_clock;

// Three heartbeats missed: the node is gone.
constexpr std::chrono::seconds NODE_TIMEOUT{3};

// An envelope that carries nothing but its kind and flags.
Envelope signal(EnvelopeKind kind, std::uint8_t flags, std::uint64_t client, const std::string& node) {
  Envelope envelope;
  envelope.kind = kind;
  envelope.flags = flags;
  envelope.client = client;
  envelope.node = node;
  return envelope;
}

}  // namespace

ClusterTunnels::ClusterTunnels(Hub& hub, std::string node, std::size_t max_queue_bytes, MemoryBudget& budget, Send send)
    : _hub(hub), _node(std::move(node)), _max_queue_bytes(max_queue_bytes), _budget(budget), _send_bytes(std::move(send)) {}

ClusterTunnels::~ClusterTunnels() = default;

void ClusterTunnels::hook_into(ClusterHooks& hooks) {
  hooks.hand_over = [this](std::uint64_t client, const std::string& node, const std::string& id, ClientLink link,
                           std::string text) { _hand_over(client, node, id, std::move(link), std::move(text)); };
  hooks.pass = [this](std::uint64_t client, std::string data, bool binary) { _pass(client, std::move(data), binary); };
  hooks.passed_left = [this](std::uint64_t client) { _passed_left(client); };
}

// Goes out at once, past any feed's queue and with no callback when it is taken.
void ClusterTunnels::_send(const std::string& node, Envelope envelope) {
  _send_bytes(node, encode_envelope(envelope), {});
}

std::unique_ptr<ClusterFeed> ClusterTunnels::_feed(const std::string& node, ClusterFeed::Wrap wrap,
                                                   std::function<void()> on_overflow) {
  return std::make_unique<ClusterFeed>(
      _max_queue_bytes, _budget,
      [this, node](std::string bytes, std::function<void()> done) { _send_bytes(node, std::move(bytes), std::move(done)); },
      std::move(wrap), std::move(on_overflow));
}

void ClusterTunnels::_hand_over(std::uint64_t client, const std::string& node, const std::string& id, ClientLink link,
                                std::string text) {
  // Copies link.remote, since link itself is moved into _handed_over below. The announced flag
  // lets the other node tell a client that announced nothing from one whose features are merely
  // few.
  Envelope visit{EnvelopeKind::visit, 0, client, _node, id, link.remote, {}, std::move(text)};
  if (link.announcement.made) {
    visit.flags = ENVELOPE_ANNOUNCED;
    visit.features = link.announcement.features.header_value();
  }
  // Sent before the feed exists, so nothing the client sends later can be handed to the link ahead
  // of the visit that creates its visitor.
  _send(node, std::move(visit));
  auto feed = _feed(
      node,
      [this, client](const OutMessage& message) {
        Envelope out = signal(message.is_binary() ? EnvelopeKind::binary : EnvelopeKind::text, 0, client, _node);
        out.data = message.data;
        return out;
      },
      [this, client] {
        // Looked up by number instead of held by reference, because the entry may be gone by the
        // time the queue overflows.
        const auto found = _handed_over.find(client);
        if (found != _handed_over.end()) found->second.link.close(false);
      });
  _handed_over[client] = HandedOver{node, std::move(link), false, std::move(feed)};
}

void ClusterTunnels::_pass(std::uint64_t client, std::string data, bool binary) {
  const auto found = _handed_over.find(client);
  if (found == _handed_over.end()) return;  // it was closed meanwhile
  // A host's frames (tag 1) that wait for the path between nodes are replaced by newer ones.
  const bool frame = binary && !data.empty() && data[0] == '\x01';
  // At most one of the two flags is set: binary data starting with byte 1 gives frame true and
  // binary false, other binary data gives false and true, and text gives false for both.
  found->second.feed->queue().push(OutMessage{std::move(data), frame, binary && !frame});
}

void ClusterTunnels::_passed_left(std::uint64_t client) {
  const auto found = _handed_over.find(client);
  if (found == _handed_over.end()) return;
  // What it sent goes first, then the word that it left.
  ClusterFeed& feed = *(_leaving[client] = std::move(found->second.feed));
  _handed_over.erase(found);
  feed.finish(signal(EnvelopeKind::left, 0, client, _node), [this, client] { _leaving.erase(client); });
}

void ClusterTunnels::on_envelope(std::string bytes) {
  std::optional<Envelope> envelope = decode_envelope(bytes);
  if (!envelope) {
    log_warning("Dropped a message of %zu bytes from the cluster: not one a relay node sends", bytes.size());
    return;
  }
  switch (envelope->kind) {
    case EnvelopeKind::visit: return _visit(std::move(*envelope));
    case EnvelopeKind::text:
    case EnvelopeKind::binary:
    case EnvelopeKind::left: return _to_visitor(std::move(*envelope));
    case EnvelopeKind::deliver:
    case EnvelopeKind::close: return _to_connection(std::move(*envelope));
  }
}

void ClusterTunnels::_visit(Envelope envelope) {
  // Two nodes may use the same client number: client 7 of node a and client 7 of node b are two
  // visitors. A second visit under a known key is ignored together with its text.
  const VisitorKey key{envelope.node, envelope.client};
  if (_visitors.count(key) != 0) return;
  const std::string node = envelope.node;
  const std::uint64_t client = envelope.client;
  // Captures copies, as the closures made from it outlive the envelope. The node named in it is
  // the one it goes to; the receiver looks only at the client number.
  const auto close_signal = [client, node](bool graceful) {
    return signal(EnvelopeKind::close, graceful ? ENVELOPE_GRACEFUL : 0, client, node);
  };
  auto feed = _feed(
      node,
      [client, node](const OutMessage& message) {
        Envelope out = signal(EnvelopeKind::deliver,
                              static_cast<std::uint8_t>((message.frame ? ENVELOPE_FRAME : 0) |
                                                        (message.binary ? ENVELOPE_BINARY : 0)),
                              client, node);
        out.data = message.data;
        return out;
      },
      [this, node, close_signal] { _send(node, close_signal(false)); });
  // Stays valid when feed is moved into the map below: only the pointer moves, not the object it
  // owns. The link given to the hub refers to this object, so the hub must let go of the client
  // before the feed is destroyed.
  ClusterFeed& passing = *feed;
  const auto close = [&passing, close_signal](bool graceful) { passing.finish(close_signal(graceful)); };
  const bool announced = (envelope.flags & ENVELOPE_ANNOUNCED) != 0;
  ClientLink link{&passing.queue(), close, envelope.remote,
                  announcement_of(announced ? std::optional<std::string_view>(envelope.features) : std::nullopt)};
  const std::uint64_t number = _hub.join(std::move(link), envelope.id);
  // Without a number there is no client to serve: the feed ends with this function and no visitor
  // is recorded.
  if (number == 0) return;
  // Recorded before the text is handled, so the feed already has its owner when the hub starts to
  // answer.
  _visitors.emplace(key, Visitor{number, std::move(feed)});
  _hub.on_text(number, std::move(envelope.data));
}

void ClusterTunnels::_to_visitor(Envelope envelope) {
  const auto found = _visitors.find(VisitorKey{envelope.node, envelope.client});
  if (found == _visitors.end()) return;
  const std::uint64_t number = found->second.number;
  if (envelope.kind == EnvelopeKind::left) {
    // The hub leaves first, because its link points into the feed that the erase destroys.
    _hub.leave(number);
    _visitors.erase(found);
  } else if (envelope.kind == EnvelopeKind::text) {
    _hub.on_text(number, std::move(envelope.data));
  } else {
    _hub.on_binary(number, std::move(envelope.data));
  }
}

void ClusterTunnels::_to_connection(Envelope envelope) {
  const auto found = _handed_over.find(envelope.client);
  if (found == _handed_over.end()) return;  // its connection is gone
  ClientLink& link = found->second.link;
  if (envelope.kind == EnvelopeKind::close) return link.close((envelope.flags & ENVELOPE_GRACEFUL) != 0);
  // Frame and binary flags are restored from the envelope, so the connection's own queue can still
  // replace an older frame with this one.
  link.outbox->push(OutMessage{std::move(envelope.data), (envelope.flags & ENVELOPE_FRAME) != 0,
                               (envelope.flags & ENVELOPE_BINARY) != 0});
}

void ClusterTunnels::heard_from(const std::string& node) { _heard[node] = Clock::now(); }

// With a start at 0 s and a node last heard at 2 s, the answer at 2.5 s is false for every node.
// At 5 s exactly this node still counts as alive, since 3 s is not over the limit, but just after
// that it is silent, as is a node never heard at all.
bool ClusterTunnels::silent(const std::string& node) const {
  const auto now = Clock::now();
  if (now - _started < NODE_TIMEOUT) return false;
  const auto found = _heard.find(node);
  return found == _heard.end() || now - found->second > NODE_TIMEOUT;
}

void ClusterTunnels::drop_silent() {
  for (auto visitor = _visitors.begin(); visitor != _visitors.end();) {
    if (!silent(visitor->first.first)) {
      ++visitor;
      continue;
    }
    log_warning("Node %s is silent: the connection it served for client %llu is lost", visitor->first.first.c_str(),
                static_cast<unsigned long long>(visitor->first.second));
    _hub.leave(visitor->second.number);  // while its queue still exists
    visitor = _visitors.erase(visitor);
  }
  for (auto& [client, handed] : _handed_over) {
    if (silent(handed.node) && !handed.closing) {
      log_warning("Node %s is silent: the connection it served for client %llu is closed", handed.node.c_str(),
                  static_cast<unsigned long long>(client));
      // The entry stays until _passed_left removes it, so without this mark each later check would
      // warn and close again.
      handed.closing = true;
      handed.link.close(true);
    }
  }
}

void ClusterTunnels::close_all(bool graceful) {
  for (auto& [client, handed] : _handed_over) handed.link.close(graceful);
}

}  // namespace zuva
