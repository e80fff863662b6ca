/*
 * Pairs clients into sessions of a host and a viewer, forwards their messages and keeps a lost
 * client's slot for a while so that it can resume. Messages enter through on_text and on_binary
 * under the number join gave out, are checked against the sender's session, side and features, and
 * leave through the router by client ID. That ID leads to a live connection's outbox or to the
 * hold of an away slot. Clients, sessions and tokens refer to one another by number, so delayed
 * callbacks look them up again instead of keeping pointers.
 */
#include "relay/hub.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/json.hpp>

#include "relay/e2e_checks.hpp"
#include "relay/identity.hpp"
#include "relay/message_checks.hpp"
#include "shared/log_text.hpp"
#include "shared/models.hpp"

namespace zuva {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

// These texts go to clients as they stand, in the message of an error or rejection or in the
// reason of a disconnect.
constexpr const char* TEXT_BAD_MESSAGE = "Neispravna poruka.";
constexpr const char* TEXT_BAD_ID = "Neispravan ID.";
constexpr const char* TEXT_SELF = "Ne možete se povezati sami sa sobom.";
constexpr const char* TEXT_TOO_MANY = "Previše zahteva, pokušajte kasnije.";
constexpr const char* TEXT_ALREADY = "Već imate aktivnu sesiju ili zahtev.";
constexpr const char* TEXT_REFUSED = "Korisnik je odbio zahtev.";
constexpr const char* TEXT_PARTNER_LEFT = "Partner je prekinuo vezu.";
constexpr const char* TEXT_PARTNER_LOST = "Veza sa partnerom je izgubljena.";
constexpr const char* TEXT_BAD_RESUME = "Neispravan zahtev za nastavak.";
constexpr const char* TEXT_EXPIRED = "Sesija je istekla.";

// The asking mark of a client while the cluster looks for the node of what it asked for.
constexpr std::uint64_t LOOKING_ELSEWHERE = UINT64_MAX;

// A host's stack holds void entries so that answers line up with dialogs; past this many entries
// it takes no more requests, so an asker that comes and goes cannot grow it without end.
constexpr std::size_t MAX_STACK_ENTRIES = 256;

std::string text_unavailable(const std::string& id) { return "Klijent " + id + " nije dostupan."; }
std::string text_busy(const std::string& id) { return "Klijent " + id + " je zauzet."; }
std::string text_gone(const std::string& id) { return "Klijent " + id + " više nije dostupan."; }

// Null when the payload is not an object or lacks the key, so callers can pass unchecked client
// input and test the result once.
const json::value* member(const json::value& payload, std::string_view key) {
  const auto* object = payload.if_object();
  return object == nullptr ? nullptr : object->if_contains(key);
}

// The source address of "address:port", the key of the per-address limits.
std::string address_of(const std::string& remote) { return remote.substr(0, remote.rfind(':')); }

// Whole seconds, rounded up, so that a client never gives up before the relay does.
std::int64_t seconds_up(Clock::duration duration) {
  // 1500 ms gives (1500 + 999) / 1000 = 2 and 2000 ms gives 2; a time already past gives 0 instead
  // of a negative number.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return millis <= 0 ? 0 : (millis + 999) / 1000;
}

}  // namespace

// What the hub knows of one connection. A client outside a session may ask or be asked; session
// and side are set together when a session starts or is resumed, and side means nothing while
// session is 0.
struct Hub::Client {
  std::uint64_t number = 0;
  std::string id;
  ClientLink link;
  std::uint64_t session = 0;  // key of its session; 0 outside one
  Side side = Side::host;
  std::uint64_t asking = 0;             // the client it has a request pending at; 0 for none
  // Answers carry no asker's name, so the position in this list is what ties an answer to its
  // request. Entries are therefore voided in place unless the client is known to have closed the
  // dialog.
  std::vector<std::uint64_t> requests;  // askers, in arrival order; 0 marks a void entry
  bool displaced = false;  // its slot moved to a newer connection; it is being closed
  // It resumed and has sent nothing since: its reconnect_accepted may never have arrived.
  bool quiet_since_resume = false;
  bool visitor = false;  // its connection is on another node, which handed it over
};

// One side's place in a session, which outlives the connection that fills it. Either client names
// a live connection, or it is 0 and hold and grace stand in for it until a resume or the end of
// the session.
struct Hub::Slot {
  std::string id;
  std::string token;
  // The token the last resume presented. Valid again once the connection that resumed with it
  // closes without having sent anything, never while that connection lives.
  std::string previous_token;
  Announcement announcement;
  std::uint64_t client = 0;      // the live connection; 0 while away
  std::unique_ptr<Outbox> hold;  // what waits for the client while away
  std::unique_ptr<boost::asio::steady_timer> grace;
};

// A host slot and a viewer slot under one key of _sessions. Clients and tokens store that key and
// a side, not a pointer to the session.
struct Hub::Session {
  Slot host;
  Slot viewer;
  Slot& slot(Side side) { return side == Side::host ? host : viewer; }
  const Slot& slot(Side side) const { return side == Side::host ? host : viewer; }
};

Hub::Hub(boost::asio::any_io_executor executor, RelaySettings settings, Metrics& metrics, MemoryBudget& budget)
    : _executor(std::move(executor)),
      _settings(settings),
      _metrics(metrics),
      _budget(budget),
      _log_throttle(settings.log_window),
      _client_requests(settings.max_requests, settings.request_window),
      _address_requests(settings.address_requests, settings.address_window) {}

// Defaulted here, where Client, Slot and Session are complete types, because destroying the maps
// of unique_ptr needs their definitions.
Hub::~Hub() = default;

// Null for a client that has left or was handed over, and for the marks 0 and LOOKING_ELSEWHERE.
// The pointer holds until the client is taken out of _clients; other clients joining do not move
// it.
Hub::Client* Hub::_client(std::uint64_t number) {
  const auto found = _clients.find(number);
  return found == _clients.end() ? nullptr : found->second.get();
}

// Finds connected clients by ID. An away client is not found, since leave removes its ID, and
// after a resume the ID leads to the new connection, not to the displaced one.
Hub::Client* Hub::_live_client(std::string_view id) {
  const auto found = _live_ids.find(std::string(id));
  return found == _live_ids.end() ? nullptr : _client(found->second);
}

std::string Hub::_fresh_id() {
  // 900 million IDs against at most a few ten thousand taken: a clash is rare, a run of them absurd.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string id = random_client_id();
    // The router is asked, not _live_ids, because the ID of an away client stays reserved there
    // while no live client has it.
    if (!_router.is_taken(id)) return id;
  }
  throw std::runtime_error("no free client ID found");
}

// Addresses the ID, not the connection: for an away client the message lands in its slot's hold
// and is passed on after a resume.
void Hub::_send(const std::string& id, MessageType type, json::object payload) {
  _router.deliver(id, OutMessage{ControlMessage{type, std::move(payload)}.to_json(), false});
}

// Notices are not kept for an away client, unlike session messages. One that resumes learns its
// partner's state from _on_reconnect_request instead.
void Hub::_notify(const Slot& slot, ExtensionType type, json::object payload) {
  if (slot.client == 0 || !slot.announcement.features.has(Feature::presence)) return;
  _router.deliver(slot.id, OutMessage{extension_text(type, std::move(payload)), false});
}

// Throttled per cause and client ID, so a client repeating one mistake does not hide its other
// mistakes or those of other clients.
void Hub::_log_repeated(LogLevel level, const Client& client, const char* cause, const std::string& text) {
  log_throttled(_log_throttle, level, cause, client.id, text);
}

// Uses the announcements stored in the slots, so the answer holds while a side is away and changes
// if it resumes with other features.
bool Hub::_shared(const Session& session, Feature feature) const {
  return session.host.announcement.features.has(feature) && session.viewer.announcement.features.has(feature);
}

json::object Hub::_with_partner_features(json::object payload, const Slot& self, const Slot& partner) const {
  // A base client sees exactly the base payload.
  if (self.announcement.made) payload["partner_features"] = partner.announcement.features.tokens();
  return payload;
}

// Without this call the hooks stay empty and the hub works alone: unknown IDs and tokens are
// answered here, and messages under an unknown number are dropped.
void Hub::join_cluster(ClusterHooks cluster, DirectoryHooks directory) {
  _cluster = std::move(cluster);
  _router.set_directory(std::move(directory));
}

// Returns the client's number, or 0 if a visitor's ID is already taken here. A visitor brings the
// ID its first node gave it and is not claimed again; a new client gets a fresh ID, which it is
// told only once the claim has gone through.
std::uint64_t Hub::join(ClientLink link, std::optional<std::string> visiting_id) {
  auto client = std::make_unique<Client>();
  client->number = ++_last_client;
  client->visitor = visiting_id.has_value();
  client->id = client->visitor ? *visiting_id : _fresh_id();
  client->link = std::move(link);
  if (client->visitor && !_router.adopt(client->id, *client->link.outbox)) {
    log_warning("Client %s came over from another node, but its ID is taken here; it is closed", client->id.c_str());
    client->link.close(false);
    return 0;
  }
  _metrics.add(Counter::clients_joined);
  const Announcement& announced = client->link.announcement;
  log_info("Client %s connected from %s%s%s", client->id.c_str(), client->link.remote.c_str(),
           announced.made ? " with features: " : "",
           announced.made ? (announced.features.header_value().empty() ? "none known"
                                                                       : announced.features.header_value().c_str())
                          : "");
  // Both values are copied out first, because client is empty once it has been moved into the map.
  const std::uint64_t number = client->number;
  const bool visitor = client->visitor;
  _live_ids[client->id] = number;
  _clients.emplace(number, std::move(client));
  // The claim comes last, since _claim looks the client up in _clients and its callback changes
  // _live_ids.
  if (!visitor) _claim(number);
  return number;
}

// Claims the client's ID and repeats with a fresh one until a claim succeeds. The client hears
// ASSIGN_ID only for the ID it keeps.
void Hub::_claim(std::uint64_t number) {
  Client& client = *_client(number);
  _router.claim(client.id, *client.link.outbox, [this, number, id = client.id](bool taken) {
    Client* claimed = _client(number);
    // By the time of the answer the client may have left, been displaced, or taken over the ID of
    // a slot by resuming. In each case the answer concerns an ID it no longer uses.
    if (claimed == nullptr || claimed->id != id || claimed->displaced) return;
    if (!taken) return _send(id, MessageType::ASSIGN_ID, {{"id", id}});
    // Two nodes drew the same ID at once and the other came first.
    log_info("Client %s: another node holds its ID already; it gets another", id.c_str());
    _live_ids.erase(id);
    _router.forget(id);
    claimed->id = _fresh_id();
    _live_ids[claimed->id] = number;
    _claim(number);
  });
}

// Anything a client sends shows it read what came before: its last resume's answer, and a
// viewer's last frame.
void Hub::_heard_from(Client& client) {
  // Outside a session there is neither a resume to confirm nor a frame to repeat.
  if (client.session == 0) return;
  if (client.quiet_since_resume) {
    // The client has its new token, so the one it resumed with must not come back. It was voided
    // in _tokens at the resume; clearing the string keeps _slot_lost from holding it again.
    client.quiet_since_resume = false;
    _sessions.at(client.session)->slot(client.side).previous_token.clear();
  }
  if (client.side == Side::viewer) client.link.outbox->forget_last_frame();
}

// Reads one control message and sends it to its handler. The original text travels along with the
// payload, since forwarding and handing over to another node pass on what the client wrote, not a
// new serialisation.
void Hub::on_text(std::uint64_t number, std::string text) {
  Client* client = _client(number);
  // A number without a client may belong to one that was handed over: its connection still reads
  // here, and the cluster takes its messages on.
  if (client == nullptr && _cluster.pass) return _cluster.pass(number, std::move(text), false);
  // A displaced connection may still deliver messages it had read. Its slot belongs to another
  // connection now, so they are ignored.
  if (client == nullptr || client->displaced) return;
  // Runs before parsing, so even an invalid message confirms the last resume.
  _heard_from(*client);
  ControlMessage message;
  try {
    message = ControlMessage::from_json(text);
  } catch (const std::runtime_error& e) {
    // A text that ControlMessage rejects may still be an extension message, so it counts as
    // invalid only when both readers fail.
    if (auto extension = read_extension_message(text)) return _on_extension(*client, *extension, std::move(text));
    _metrics.add(Counter::drop_invalid);
    // The reason may quote the client's text: escaped and cut, never raw.
    _log_repeated(LogLevel::info, *client, "invalid",
                  "Client " + client->id + " sent an invalid control message: " + escape_for_log(e.what()));
    _send(client->id, MessageType::SERVER_ERROR, {{"message", TEXT_BAD_MESSAGE}});
    return;
  }
  switch (message.type) {
    case MessageType::CONNECT_REQUEST: _on_connect_request(*client, message.payload, std::move(text)); break;
    case MessageType::CONNECT_RESPONSE: _on_connect_response(*client, message.payload); break;
    case MessageType::DISCONNECT: _on_disconnect(*client); break;
    case MessageType::RECONNECT_REQUEST: _on_reconnect_request(*client, message.payload, std::move(text)); break;
    case MessageType::INPUT_EVENT:
    case MessageType::SELECT_MONITOR:
    case MessageType::MONITOR_LIST:
    case MessageType::CLIPBOARD_UPDATE:
      _forward_control(*client, message.type, message.payload, std::move(text));
      break;
    // The dereference below relies on these four types having an entry in EXTENSION_TYPES under
    // the same wire string; a type added here needs one too.
    case MessageType::FRAME_ACK:
    case MessageType::PARTNER_AWAY:
    case MessageType::PARTNER_BACK:
    case MessageType::REQUEST_CANCELLED:
      _on_extension(*client, ExtensionMessage{*extension_type_of(message.type), std::move(message.payload)},
                    std::move(text));
      break;
    default:
      _metrics.add(Counter::drop_not_taken);
      _log_repeated(LogLevel::info, *client, "not_taken",
                    "Dropped " + std::string(wire_string(message.type)) + " from client " + client->id +
                        ": the relay does not take it");
      break;
  }
}

// Forwards frames and region updates from a host to its viewer. Sealed messages branch off before
// the role check, because a viewer may send sealed control messages while plain binary ones come
// from hosts alone.
void Hub::on_binary(std::uint64_t number, std::string bytes) {
  Client* client = _client(number);
  if (client == nullptr && _cluster.pass) return _cluster.pass(number, std::move(bytes), true);
  if (client == nullptr || client->displaced) return;
  _heard_from(*client);
  if (!bytes.empty() && static_cast<std::uint8_t>(bytes[0]) == SEALED_TAG) return _on_sealed(*client, std::move(bytes));
  const auto kind = classify_binary({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  const auto drop = [&](const std::string& why) { _drop_binary(*client, "binary", bytes.size(), why); };
  if (client->session == 0 || client->side != Side::host) return drop("only a host in a session sends them");
  // A nonzero session is a valid key here, since _end_session sets it to 0 in both clients before
  // the session is erased.
  const Session& session = *_sessions.at(client->session);
  if (kind == BinaryKind::malformed) return drop("not a well-formed frame or region update");
  if (kind == BinaryKind::region_update && !_shared(session, Feature::regions)) {
    return drop("a region update, and the partners have not both announced regions");
  }
  const bool frame = kind == BinaryKind::frame;
  if (frame) _metrics.add(Counter::frames_forwarded);
  // The size is counted before the bytes are moved into the message below.
  _metrics.add(Counter::bytes_forwarded, bytes.size());
  // Only a full frame carries the frame flag, which lets a newer frame replace it in the outbox. A
  // region update builds on what was drawn before, so it must not be skipped that way.
  _router.deliver(session.viewer.id, OutMessage{std::move(bytes), frame, !frame});
}

// The cause separates the throttling of plain and sealed messages, while both go into the same
// counter.
void Hub::_drop_binary(const Client& sender, const char* cause, std::size_t size, const std::string& why) {
  _metrics.add(Counter::drop_binary);
  _log_repeated(LogLevel::warning, sender, cause,
                "Dropped a binary message of " + std::to_string(size) + " bytes from client " + sender.id + ": " + why);
}

// The relay cannot read a sealed message: it forwards by direction, kind and size alone, and keeps
// latest-wins for sealed full frames by their kind.
void Hub::_on_sealed(Client& sender, std::string bytes) {
  const auto drop = [&](const std::string& why) { _drop_binary(sender, "sealed", bytes.size(), why); };
  if (sender.session == 0) return drop("it is in no session");
  const Session& session = *_sessions.at(sender.session);
  const bool from_host = sender.side == Side::host;
  // Only features that both partners announced are passed in, so has() in check_sealed already
  // speaks for the pair.
  const SealedVerdict verdict =
      check_sealed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, from_host,
                   session.host.announcement.features.common(session.viewer.announcement.features));
  if (!verdict.forwarded) return drop(verdict.refusal);
  const bool frame = *verdict.forwarded == SealedKind::frame;
  if (frame) _metrics.add(Counter::frames_forwarded);
  _metrics.add(Counter::bytes_forwarded, bytes.size());
  // The flag comes from the header's kind, so sealed region updates and control messages stay in
  // the queue where a sealed full frame may be replaced.
  _router.deliver(session.slot(from_host ? Side::viewer : Side::host).id, OutMessage{std::move(bytes), frame, !frame});
}

// Gives the sender's key if both clients announced e2e and the payload holds an acceptable one. In
// the other cases the result is empty and the asking message goes on without a key; a key of the
// wrong form is logged, not answered with an error.
std::optional<std::string> Hub::_key_for_partner(const Client& sender, const Client& partner, MessageType type,
                                                 const json::value& payload) {
  // A viewer cannot know whether its host announced e2e before it asks: toward a base host the key
  // simply stays behind.
  if (!sender.link.announcement.features.has(Feature::e2e) || !partner.link.announcement.features.has(Feature::e2e)) {
    return std::nullopt;
  }
  KeyMember key = read_key_member(payload);
  if (key.refused) {
    _log_repeated(LogLevel::warning, sender, "e2e_key",
                  "Dropped the e2e_key of " + std::string(wire_string(type)) + " from client " + sender.id +
                      ": not a string of at most " + std::to_string(MAX_E2E_KEY_TEXT) + " bytes");
  }
  return std::move(key.text);
}

// Passes a control message to the partner once it has cleared the checks in turn: a session, the
// sender's role, the features it needs and its form. A message that fails is dropped and logged,
// and the sender gets no error.
void Hub::_forward_control(Client& sender, MessageType type, const json::value& payload, std::string text) {
  const std::string type_name(wire_string(type));
  if (sender.session == 0) {
    _metrics.add(Counter::drop_outside_session);
    _log_repeated(LogLevel::info, sender, "outside",
                  "Dropped " + type_name + " from client " + sender.id + ": it is in no session");
    return;
  }
  const bool from_host = sender.side == Side::host;
  // The clipboard goes both ways and a monitor list only from the host. The other types that reach
  // this point, input events and monitor selections, go only from the viewer.
  const bool allowed = type == MessageType::CLIPBOARD_UPDATE ||
                       (type == MessageType::MONITOR_LIST ? from_host : !from_host);
  if (!allowed) {
    _metrics.add(Counter::drop_role);
    _log_repeated(LogLevel::info, sender, "role",
                  "Dropped " + type_name + " from client " + sender.id + ": its role may not send it");
    return;
  }
  const Session& session = *_sessions.at(sender.session);
  // Only some input actions need a feature: mouse_down is dropped unless both sides announced
  // input2, while an action outside that extension goes on to the form check.
  if (const auto needed = feature_needed(type, payload); needed && !_shared(session, *needed)) {
    _log_repeated(LogLevel::warning, sender, "extension",
                  "Dropped " + type_name + " from client " + sender.id +
                      ": an extension the partners have not both announced");
    return;
  }
  if (!is_well_formed_forward(type, payload, _settings.max_monitors)) {
    _metrics.add(Counter::drop_malformed);
    _log_repeated(LogLevel::warning, sender, "malformed", "Dropped a malformed " + type_name + " from client " + sender.id);
    return;
  }
  _metrics.add(Counter::bytes_forwarded, text.size());
  // The size was counted above because text is moved here. An away partner's ID leads to its hold,
  // so the message waits there.
  _router.deliver(session.slot(from_host ? Side::viewer : Side::host).id, OutMessage{std::move(text), false});
}

// Of the extension types only frame_ack is taken from clients, and only from viewer to host; the
// other three are notices the relay itself sends. Dropped messages are logged without an answer.
void Hub::_on_extension(Client& sender, const ExtensionMessage& message, std::string text) {
  const std::string type_name(extension_wire_string(message.type));
  const auto drop = [&](const char* cause, const std::string& why) {
    _log_repeated(LogLevel::warning, sender, cause, "Dropped " + type_name + " from client " + sender.id + ": " + why);
  };
  if (message.type != ExtensionType::frame_ack) return drop("extension", "only the relay sends it");
  if (sender.session == 0 || sender.side != Side::viewer) return drop("extension", "only a viewer in a session sends it");
  const Session& session = *_sessions.at(sender.session);
  if (!_shared(session, feature_of(message.type))) {
    return drop("extension", "an extension the partners have not both announced");
  }
  if (!is_well_formed_frame_ack(message.payload)) return drop("malformed", "malformed");
  _router.deliver(session.host.id, OutMessage{std::move(text), false});
}

// An entry counts only while its asker is connected and still asks this very host, so void entries
// do not use up max_pending.
std::size_t Hub::_live_requests(const Client& host) {
  std::size_t live = 0;
  for (const std::uint64_t entry : host.requests) {
    const Client* asker = entry == 0 ? nullptr : _client(entry);
    if (asker != nullptr && asker->asking == host.number) ++live;
  }
  return live;
}

// Sends a rejection after refusal_delay, or at once when the delay is 0. Used for the answers that
// tell whether a given ID is reachable or busy.
void Hub::_reject_later(const Client& viewer, std::string message) {
  if (_settings.refusal_delay.count() == 0) {
    _send(viewer.id, MessageType::SESSION_REJECTED, {{"message", message}});
    return;
  }
  const std::uint64_t serial = ++_last_refusal;
  auto timer = std::make_unique<boost::asio::steady_timer>(_executor, _settings.refusal_delay);
  // The callback keeps the number and looks the client up again, since it may leave or be
  // displaced during the delay. The timer lives in _refusals until its own callback erases it; on
  // cancellation ec is set and nothing is sent.
  timer->async_wait([this, serial, number = viewer.number, message = std::move(message)](boost::system::error_code ec) {
    _refusals.erase(serial);
    const Client* asker = ec ? nullptr : _client(number);
    if (asker != nullptr && !asker->displaced) {
      _send(asker->id, MessageType::SESSION_REJECTED, {{"message", message}});
    }
  });
  _refusals.emplace(serial, std::move(timer));
}

// Checks a viewer's request and, if the target is connected here and free, puts it on the target's
// stack. The checks run in a fixed order: the viewer's own state, the rate limits, the form of the
// ID, then the target. A target unknown here is looked for on other nodes.
void Hub::_on_connect_request(Client& viewer, const json::value& payload, std::string text) {
  _metrics.add(Counter::requests);
  const auto reject = [&](const std::string& message) {
    _send(viewer.id, MessageType::SESSION_REJECTED, {{"message", message}});
  };
  // asking is also nonzero while a lookup in the cluster runs, so a client has one request under
  // way at a time.
  if (viewer.session != 0 || viewer.asking != 0) {
    _send(viewer.id, MessageType::SERVER_ERROR, {{"message", TEXT_ALREADY}});
    return;
  }
  // The rate limits come before any lookup, so IDs cannot be probed quickly, not even by
  // reconnecting or by many connections from one address.
  const std::string address = address_of(viewer.link.remote);
  // The address limit is consulted only if the client's own limit allows the request.
  if (!_client_requests.allow(std::to_string(viewer.number)) || !_address_requests.allow(address)) {
    // One line per address: a prober that reconnects is a new client each time, not a new sender.
    log_throttled(_log_throttle, LogLevel::info, "too_often", address,
                  "Client " + viewer.id + " from " + address + " asks too often");
    return reject(TEXT_TOO_MANY);
  }

  const auto* target_value = member(payload, "target_id");
  const auto target_id =
      target_value != nullptr && target_value->is_string() ? typed_client_id(target_value->get_string()) : std::nullopt;
  // The text typed is never echoed back: only an ID of nine digits is ever quoted.
  if (!target_id) return reject(TEXT_BAD_ID);
  if (*target_id == viewer.id) return reject(TEXT_SELF);
  Client* host = _live_client(*target_id);
  if (host == nullptr) {
    // The text goes along so that the node serving the target can handle the same request after
    // the handover.
    return _look_elsewhere(viewer, _cluster.find_id, *target_id, std::move(text),
                           [this, target = *target_id](Client& asker) { _reject_later(asker, text_unavailable(target)); });
  }
  // A target that is itself asking counts as busy too, so two clients cannot wait on each other.
  if (host->session != 0 || host->asking != 0) return _reject_later(viewer, text_busy(*target_id));
  auto& stack = host->requests;
  while (!stack.empty() && stack.front() == 0) stack.erase(stack.begin());  // void entries nobody can reach
  // Two bounds: the first counts requests still alive, the second the whole stack with its void
  // entries. With max_pending 3, two live requests among 256 entries are still refused.
  if (_live_requests(*host) >= _settings.max_pending || stack.size() >= MAX_STACK_ENTRIES) {
    _log_repeated(LogLevel::info, *host, "pending_full", "Client " + host->id + " has too many requests pending");
    return _reject_later(viewer, text_busy(*target_id));
  }

  // From here on the viewer is an asker, so requests waiting at it are rejected; its own stack
  // keeps them as void entries.
  _reject_waiting(viewer, text_busy(viewer.id));
  // The mark and the stack entry belong together: an answer is accepted only if the entry names
  // the viewer and the viewer's asking names the host.
  viewer.asking = host->number;
  stack.push_back(viewer.number);
  log_info("Client %s asks client %s for a session", viewer.id.c_str(), host->id.c_str());
  // The host gets a newly built payload with the viewer's ID and perhaps its key. Other members
  // the viewer sent do not reach it.
  json::object asking{{"viewer_id", viewer.id}};
  if (auto key = _key_for_partner(viewer, *host, MessageType::CONNECT_REQUEST, payload)) asking[E2E_KEY_MEMBER] = *key;
  _send(host->id, MessageType::CONNECT_REQUEST, std::move(asking));
}

// Asks the cluster which node has the ID or token in key, then hands the client over to it. If
// there is no lookup hook or no node has it, nobody gives the client its answer.
void Hub::_look_elsewhere(Client& client, const std::function<void(const std::string&, NodeAnswer)>& find,
                         const std::string& key, std::string text, std::function<void(Client&)> nobody) {
  if (!find) return nobody(client);
  // The mark keeps the client from asking or resuming a second time while the lookup runs.
  // Requests already waiting at it stay valid, and it can still accept one.
  client.asking = LOOKING_ELSEWHERE;
  find(key, [this, number = client.number, text = std::move(text),
             nobody = std::move(nobody)](std::optional<std::string> node) mutable {
    Client* client = _client(number);
    if (client == nullptr || client->asking != LOOKING_ELSEWHERE) return;  // it left or withdrew meanwhile
    // Cleared before the outcome is handled, so a client that stays here is free to ask again.
    client->asking = 0;
    if (client->session != 0) return;  // it accepted a request meanwhile
    if (!node) return nobody(*client);
    _hand_over(*client, *node, std::move(text));
  });
}

// Takes the client out of this hub and gives its link, its ID and the unanswered text to the
// cluster. Callers must not use the client after this call. Its number stays in use by the
// connection here, and on_text, on_binary and leave pass it to the cluster from now on.
void Hub::_hand_over(Client& client, const std::string& node, std::string text) {
  // As for any client that asks: the requests pending at it end here.
  _reject_waiting(client, text_busy(client.id));
  log_info("Client %s is served by node %s from now on", client.id.c_str(), node.c_str());
  _live_ids.erase(client.id);
  _router.forget(client.id);
  const auto found = _clients.find(client.number);
  // Ownership is taken out of the map before the entry is erased, because the link is still needed
  // for the handover.
  std::unique_ptr<Client> moving = std::move(found->second);
  _clients.erase(found);
  _cluster.hand_over(moving->number, node, moving->id, std::move(moving->link), std::move(text));
}

// Records which slot a token opens and tells the cluster, so that a client resuming at another
// node can be led here.
void Hub::_hold_token(const std::string& token, std::uint64_t key, Side side) {
  _tokens[token] = {key, side};
  if (_cluster.hold_token) _cluster.hold_token(token);
}

// The cluster is told only if the token was held here, so voiding one a second time does nothing.
void Hub::_void_token(const std::string& token) {
  if (_tokens.erase(token) != 0 && _cluster.drop_token) _cluster.drop_token(token);
}

// Applies the host's answer to the newest entry of its stack. With entries 5, 0, 7 the first
// answer goes to client 7, the second is used up by the void entry and the third goes to client 5.
void Hub::_on_connect_response(Client& host, const json::value& payload) {
  if (host.requests.empty()) {
    _log_repeated(LogLevel::info, host, "no_request",
                  "Client " + host.id + " answered with no request pending; ignored");
    return;
  }
  const std::uint64_t asker_number = host.requests.back();
  host.requests.pop_back();
  Client* viewer = asker_number == 0 ? nullptr : _client(asker_number);
  // The entry alone is not enough: the asker must still be waiting for this host.
  if (viewer == nullptr || viewer->asking != host.number) {
    log_info("Client %s answered a request whose asker is gone; ignored", host.id.c_str());
    return;
  }
  viewer->asking = 0;
  const auto* accepted = member(payload, "accepted");
  // Only a literal true accepts; a missing member or a value of another type is a refusal.
  if (accepted == nullptr || !accepted->is_bool() || !accepted->get_bool()) {
    log_info("Client %s refused client %s", host.id.c_str(), viewer->id.c_str());
    _send(viewer->id, MessageType::SESSION_REJECTED, {{"message", TEXT_REFUSED}});
    return;
  }
  _start_session(host, *viewer, _key_for_partner(host, *viewer, MessageType::CONNECT_RESPONSE, payload));
}

// Builds the session, gives each side its own token and tells both clients who their partner is.
// From here on the two are bound by the session key stored in both Client records.
void Hub::_start_session(Client& host, Client& viewer, const std::optional<std::string>& host_key) {
  const std::uint64_t key = ++_last_session;
  auto session = std::make_unique<Session>();
  for (auto [slot, client, side] :
       {std::tuple{&session->host, &host, Side::host}, std::tuple{&session->viewer, &viewer, Side::viewer}}) {
    slot->id = client->id;
    slot->token = random_token();
    // Copied into the slot so that the features remain known after the connection, and its link,
    // are gone.
    slot->announcement = client->link.announcement;
    slot->client = client->number;
    _hold_token(slot->token, key, side);
    client->session = key;
    client->side = side;
  }
  // The reference stays valid after the move below, which moves the pointer and not the Session.
  const Session& started = *session;
  _sessions.emplace(key, std::move(session));
  _metrics.add(Counter::sessions_started);
  log_info("Session started: host %s, viewer %s", host.id.c_str(), viewer.id.c_str());
  _send(host.id, MessageType::SESSION_STARTED,
        _with_partner_features({{"session_token", started.host.token}, {"partner_id", viewer.id}}, started.host,
                               started.viewer));
  json::object to_viewer = _with_partner_features({{"session_token", started.viewer.token}, {"partner_id", host.id}},
                                                  started.viewer, started.host);
  if (host_key) to_viewer[E2E_KEY_MEMBER] = *host_key;  // the host's answer reaches the viewer only here
  _send(viewer.id, MessageType::SESSION_STARTED, std::move(to_viewer));
  // Others who asked the same host are turned away. Their entries remain as void ones, so late
  // answers from dialogs still open on the host are used up without effect.
  _reject_waiting(host, text_busy(host.id));
}

// Ends a session for both sides: voids its tokens, frees the clients and sends the reason to the
// side named in notified, if it is connected. With nullopt neither is told. A key that is already
// gone is ignored, so delayed callers need not check first.
void Hub::_end_session(std::uint64_t key, std::optional<Side> notified, const char* reason) {
  const auto found = _sessions.find(key);
  if (found == _sessions.end()) return;
  Session& session = *found->second;
  for (const Side side : {Side::host, Side::viewer}) {
    Slot& slot = session.slot(side);
    _void_token(slot.token);
    _void_token(slot.previous_token);
    if (Client* client = _client(slot.client)) {
      client->session = 0;
      client->quiet_since_resume = false;
      if (notified == side) _send(client->id, MessageType::DISCONNECT, {{"reason", reason}});
    } else {
      // Must come before the session is erased, because the router leads this ID to the slot's
      // hold, which is destroyed with the session.
      _router.release(slot.id);  // the away client's ID is free again
    }
  }
  _metrics.add(Counter::sessions_ended);
  log_info("Session ended: host %s, viewer %s", session.host.id.c_str(), session.viewer.id.c_str());
  _sessions.erase(found);
}

// Rejects those still waiting at a client, and leaves the stack at its length with void entries so
// that answers from open dialogs still line up.
void Hub::_reject_waiting(Client& asked, const std::string& message) {
  for (std::uint64_t& entry : asked.requests) {
    Client* asker = entry == 0 ? nullptr : _client(entry);
    if (asker != nullptr && asker->asking == asked.number) {
      asker->asking = 0;
      _send(asker->id, MessageType::SESSION_REJECTED, {{"message", message}});
    }
    entry = 0;
  }
}

// Takes back a request before it is answered. With entries 4, 9, 6 and asker 9, a host that knows
// presence is left with 4, 6, and another host with 4, 0, 6. During a cluster lookup there is no
// asked client; clearing asking makes the lookup's answer count for nothing.
void Hub::_withdraw_request(Client& asker) {
  if (Client* asked = _client(asker.asking)) {
    if (asked->link.announcement.features.has(Feature::presence)) {
      // Its client closes that dialog on the notice and answers it no more: the entry goes.
      std::erase(asked->requests, asker.number);
      _router.deliver(asked->id, OutMessage{extension_text(ExtensionType::request_cancelled, {{"viewer_id", asker.id}}),
                                            false});
    } else {
      for (std::uint64_t& entry : asked->requests) {
        if (entry == asker.number) entry = 0;
      }
    }
  }
  asker.asking = 0;
}

void Hub::_on_disconnect(Client& client) {
  // Not an either-or: a client may have accepted a request while its own lookup still runs, and
  // then has both to end.
  if (client.asking != 0) _withdraw_request(client);
  if (client.session != 0) {
    log_info("Client %s ended its session", client.id.c_str());
    _end_session(client.session, client.side == Side::host ? Side::viewer : Side::host, TEXT_PARTNER_LEFT);
  }
}

// What a connection leaves behind for its slot: everything still queued, and before it a viewer's
// last frame when nothing showed it was read and no newer frame is queued. Between regions
// partners the host sends a full frame after a resume anyway, and an old one would undo the
// region updates drawn since.
std::deque<OutMessage> Hub::_unread(Client& client, const Session& session) {
  // Empties the outbox, so the caller owns these messages and has to queue them again for the
  // slot.
  std::deque<OutMessage> waiting = client.link.outbox->take_all();
  auto last_frame = client.link.outbox->take_last_frame();
  const bool newer_queued = std::any_of(waiting.begin(), waiting.end(), [](const OutMessage& m) { return m.frame; });
  if (client.side == Side::viewer && last_frame && !newer_queued && !_shared(session, Feature::regions)) {
    waiting.push_front(OutMessage{std::move(*last_frame), true});
  }
  return waiting;
}

// The connection stays open: the client keeps its own ID and may ask for a new session.
void Hub::_expired(const Client& client) {
  _metrics.add(Counter::resume_expired);
  _log_repeated(LogLevel::info, client, "expired",
                "Client " + client.id + " asked to resume with an unknown or expired token");
  _send(client.id, MessageType::DISCONNECT, {{"reason", TEXT_EXPIRED}});
}

// Moves a session slot to the connection that presents its token. The new connection gives up the
// ID it was assigned on joining, takes the slot's ID and receives a new token, then whatever was
// waiting. This works both for an away slot and for one whose old connection the relay still
// believes alive.
void Hub::_on_reconnect_request(Client& client, const json::value& payload, std::string text) {
  // Only a client with no session, no request of its own and nobody waiting at it may resume; void
  // entries do not count against it.
  bool fresh = client.session == 0 && client.asking == 0;
  for (const std::uint64_t entry : client.requests) fresh = fresh && entry == 0;
  if (!fresh) {
    _metrics.add(Counter::resume_refused);
    _send(client.id, MessageType::SERVER_ERROR, {{"message", TEXT_BAD_RESUME}});
    return;
  }
  const auto* token_value = member(payload, "session_token");
  const auto found = token_value != nullptr && token_value->is_string()
                         ? _tokens.find(std::string(token_value->get_string()))
                         : _tokens.end();
  if (found == _tokens.end()) {
    // Without a string there is nothing to look up on other nodes, so the answer is given at once.
    if (token_value == nullptr || !token_value->is_string()) return _expired(client);
    return _look_elsewhere(client, _cluster.find_token, std::string(token_value->get_string()), std::move(text),
                           [this](Client& resuming) { _expired(resuming); });
  }
  // Copied, since the entry behind found is erased further down.
  const auto [key, side] = found->second;
  Session& session = *_sessions.at(key);
  Slot& slot = session.slot(side);
  Slot& partner = session.slot(side == Side::host ? Side::viewer : Side::host);
  // Both values are read before the slot is overwritten; at the end they decide whether the
  // partner is told.
  const bool was_away = slot.client == 0;
  const FeatureSet features_before = slot.announcement.features;

  std::deque<OutMessage> waiting;
  if (Client* old = _client(slot.client)) {
    // Collected before the old connection is told to close, so that what it had not sent goes to
    // the new one.
    waiting = _unread(*old, session);
    // With displaced set and session 0, the old connection's messages are ignored and its later
    // leave only removes its record, without touching the slot or the ID.
    old->displaced = true;
    old->session = 0;
    old->link.close(true);
    log_info("Client %s: the slot moves to a new connection; the old one is closed", slot.id.c_str());
  } else {
    waiting = slot.hold->take_all();
  }
  const std::string fresh_id = client.id;
  _live_ids.erase(fresh_id);
  _router.release(fresh_id);
  client.id = slot.id;
  client.requests.clear();
  _live_ids[client.id] = client.number;
  // The router has to lead to the new outbox before the hold is destroyed on the next line.
  _router.redirect(client.id, *client.link.outbox);
  slot.hold.reset();
  // Destroying the timer cancels its wait. If its callback was already queued, _grace_over finds
  // the slot filled and does nothing.
  slot.grace.reset();

  // Every token of the slot is void now but the one presented, which stays in reserve for a
  // resume whose answer is lost on the way.
  slot.previous_token = found->first;
  // Erasing the entry invalidates found, so the token was copied into the slot first. If the
  // slot's current token was the one presented, the second call finds nothing to do.
  _void_token(slot.previous_token);
  _void_token(slot.token);
  slot.token = random_token();
  _hold_token(slot.token, key, side);
  slot.announcement = client.link.announcement;
  slot.client = client.number;
  client.session = key;
  client.side = side;
  _metrics.add(Counter::resume_accepted);
  // Stays set until the client's first message. If the connection is lost before that, _slot_lost
  // lets the presented token work again.
  client.quiet_since_resume = true;
  log_info("Client %s resumed its session as %s (ID %s released)", client.id.c_str(),
           side == Side::host ? "host" : "viewer", fresh_id.c_str());
  // The client learns its ID and its new token before the messages that waited, which are pushed
  // further down.
  _send(client.id, MessageType::ASSIGN_ID, {{"id", client.id}});
  _send(client.id, MessageType::RECONNECT_ACCEPTED,
        _with_partner_features({{"session_token", slot.token}}, slot, partner));
  // The partner may be away as well. The time given is what is left of its grace period: 12.3
  // seconds are announced as 13.
  if (partner.client == 0 && partner.grace) {
    _notify(slot, ExtensionType::partner_away, {{"grace_seconds", seconds_up(partner.grace->expiry() - Clock::now())}});
  }
  client.link.outbox->push_all(std::move(waiting));
  // The connection that came back may announce other features than the one that left, also when
  // the relay had not yet seen that one go.
  if (was_away || slot.announcement.features != features_before) _notify(partner, ExtensionType::partner_back, {{"partner_features", slot.announcement.features.tokens()}});
}

// Ends a client's part in the hub once its connection is gone. Outside a session its ID is
// released; inside one the ID stays reserved for the slot, which _slot_lost puts on hold.
void Hub::leave(std::uint64_t number) {
  const auto found = _clients.find(number);
  if (found == _clients.end() && _cluster.passed_left) return _cluster.passed_left(number);
  if (found == _clients.end()) return;
  Client& client = *found->second;
  if (!client.displaced) {
    log_info("Client %s disconnected", client.id.c_str());
    if (client.asking != 0) _withdraw_request(client);
    _reject_waiting(client, text_gone(client.id));
    _live_ids.erase(client.id);
    if (client.session != 0) {
      _slot_lost(client);
    } else {
      _router.release(client.id);
    }
  }
  // Comes last, because _slot_lost still takes the unread messages from this client's outbox.
  _clients.erase(found);
}

// Counts slots, not sessions: one with both sides away adds 2.
std::size_t Hub::_away_clients() const {
  std::size_t away = 0;
  for (const auto& [key, session] : _sessions) away += (session->host.client == 0) + (session->viewer.client == 0);
  return away;
}

void Hub::_slot_lost(Client& client) {
  const std::uint64_t key = client.session;
  const Side side = client.side;
  Session& session = *_sessions.at(key);
  Slot& slot = session.slot(side);
  // Counted before this slot is marked as away. With max_away 100, the loss that finds 99 away is
  // still held and the one that finds 100 ends its session.
  const std::size_t away = _away_clients();
  slot.client = 0;
  // Away sessions are bounded in number as well as by the memory budget: past the limit a loss
  // ends its session at once, as a grace period would.
  if (away >= _settings.max_away) {
    _metrics.add(Counter::away_refused);
    log_throttled(_log_throttle, LogLevel::warning, "max_away", "",
                  "Client " + slot.id + " lost its connection with " + std::to_string(away) +
                      " clients away already; its session ends");
    _end_session(key, side == Side::host ? Side::viewer : Side::host, TEXT_PARTNER_LOST);
    return;
  }
  // The answer to the last resume may not have arrived, so the client may know only its older
  // token. Both tokens open the slot in that case.
  if (client.quiet_since_resume && !slot.previous_token.empty()) _hold_token(slot.previous_token, key, side);
  slot.hold = std::make_unique<Outbox>(_settings.max_queue_bytes,
                                       side == Side::viewer ? FramePolicy::newest_only : FramePolicy::latest_at_tail,
                                       &_budget);
  slot.hold->set_on_frame_replaced([this] { _metrics.add(Counter::drop_superseded); });
  // Posted instead of called directly, because _grace_over destroys the session and with it the
  // outbox that is still running this callback.
  slot.hold->set_on_overflow([this, key, side](Overflow reason) {
    if (reason == Overflow::memory_budget) _metrics.add(Counter::closed_memory_budget);
    boost::asio::post(_executor, [this, key, side] { _grace_over(key, side); });
  });
  // The callbacks are set by now, so an overflow caused by these messages is handled. They go in
  // before the router is redirected, which puts them ahead of anything the partner sends later.
  slot.hold->push_all(_unread(client, session));
  _router.redirect(slot.id, *slot.hold);
  slot.grace = std::make_unique<boost::asio::steady_timer>(_executor, _settings.resume_grace);
  // Keeps the key and the side, not the slot: the session may be gone when this runs. A cancelled
  // wait arrives with ec set.
  slot.grace->async_wait([this, key, side](boost::system::error_code ec) {
    if (!ec) _grace_over(key, side);
  });
  log_info("Client %s lost its connection; its session waits %lld ms for it", slot.id.c_str(),
           static_cast<long long>(_settings.resume_grace.count()));
  _notify(session.slot(side == Side::host ? Side::viewer : Side::host), ExtensionType::partner_away,
          {{"grace_seconds", seconds_up(_settings.resume_grace)}});
}

// Ends the session of a client that stayed away, on the timer or on an overflow of its hold.
// Either can arrive late, so it does nothing if the session has ended or the slot is filled again.
void Hub::_grace_over(std::uint64_t key, Side side) {
  const auto found = _sessions.find(key);
  if (found == _sessions.end() || found->second->slot(side).client != 0) return;
  _metrics.add(Counter::grace_expired);
  log_info("Client %s did not come back in time", found->second->slot(side).id.c_str());
  _end_session(key, side == Side::host ? Side::viewer : Side::host, TEXT_PARTNER_LOST);
}

// Shuts the hub's work down: cancels delayed rejections, ends the sessions without telling either
// side, then closes the connections. The client records stay until leave is called for them.
void Hub::close_all(bool graceful) {
  for (auto& [serial, timer] : _refusals) timer->cancel();
  // The keys are collected first, because _end_session erases from the map this loop walks.
  std::vector<std::uint64_t> keys;
  for (const auto& [key, session] : _sessions) keys.push_back(key);
  for (const std::uint64_t key : keys) _end_session(key, std::nullopt, "");
  for (auto& [number, client] : _clients) {
    if (client->link.close) client->link.close(graceful);
  }
}

}  // namespace zuva
