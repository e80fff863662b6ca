#include "relay/hub.hpp"

#include <optional>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>

#include "relay/identity.hpp"
#include "relay/message_checks.hpp"
#include "shared/log.hpp"
#include "shared/models.hpp"

namespace zuva {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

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

std::string text_unavailable(const std::string& id) { return "Klijent " + id + " nije dostupan."; }
std::string text_busy(const std::string& id) { return "Klijent " + id + " je zauzet."; }
std::string text_gone(const std::string& id) { return "Klijent " + id + " više nije dostupan."; }

const json::value* member(const json::value& payload, std::string_view key) {
  const auto* object = payload.if_object();
  return object == nullptr ? nullptr : object->if_contains(key);
}

}  // namespace

struct Hub::Client {
  std::uint64_t number = 0;
  std::string id;
  ClientLink link;
  std::uint64_t session = 0;  // key of its session; 0 outside one
  Side side = Side::host;
  std::uint64_t asking = 0;             // the client it has a request pending at; 0 for none
  std::vector<std::uint64_t> requests;  // askers, in arrival order; 0 marks a void entry
  std::deque<Clock::time_point> recent_requests;
  std::uint64_t drops = 0;
  bool displaced = false;  // its slot moved to a newer connection; it is being closed
};

struct Hub::Slot {
  std::string id;
  std::string token;
  std::uint64_t client = 0;      // the live connection; 0 while away
  std::unique_ptr<Outbox> hold;  // what waits for the client while away
  std::unique_ptr<boost::asio::steady_timer> grace;
};

struct Hub::Session {
  Slot host;
  Slot viewer;
  Slot& slot(Side side) { return side == Side::host ? host : viewer; }
};

Hub::Hub(boost::asio::any_io_executor executor, RelaySettings settings, Metrics& metrics, MemoryBudget& budget)
    : _executor(std::move(executor)), _settings(settings), _metrics(metrics), _budget(budget) {}

Hub::~Hub() = default;

Hub::Client* Hub::_client(std::uint64_t number) {
  const auto found = _clients.find(number);
  return found == _clients.end() ? nullptr : found->second.get();
}

Hub::Client* Hub::_live_client(std::string_view id) {
  const auto found = _live_ids.find(std::string(id));
  return found == _live_ids.end() ? nullptr : _client(found->second);
}

std::string Hub::_fresh_id() {
  // 900 million IDs against at most a few ten thousand taken: a clash is rare, a run of them absurd.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string id = random_client_id();
    if (!_router.is_taken(id)) return id;
  }
  throw std::runtime_error("no free client ID found");
}

void Hub::_send(const std::string& id, MessageType type, json::object payload) {
  _router.deliver(id, OutMessage{ControlMessage{type, std::move(payload)}.to_json(), false});
}

void Hub::_log_drop(Client& client, const char* what) {
  // Logged at 1, 10, 100, ... drops, so a misbehaving client cannot flood the log.
  const std::uint64_t count = ++client.drops;
  std::uint64_t mark = 1;
  while (mark < count) mark *= 10;
  if (mark == count) {
    log_info("Dropped %s from client %s (%llu dropped from it so far)", what, client.id.c_str(),
             static_cast<unsigned long long>(count));
  }
}

std::uint64_t Hub::join(ClientLink link) {
  auto client = std::make_unique<Client>();
  client->number = ++_last_client;
  client->id = _fresh_id();
  client->link = std::move(link);
  _router.claim(client->id, *client->link.outbox);
  _live_ids[client->id] = client->number;
  _metrics.add(Counter::clients_joined);
  log_info("Client %s connected from %s", client->id.c_str(), client->link.remote.c_str());
  _send(client->id, MessageType::ASSIGN_ID, {{"id", client->id}});
  const std::uint64_t number = client->number;
  _clients.emplace(number, std::move(client));
  return number;
}

void Hub::on_text(std::uint64_t number, std::string text) {
  Client* client = _client(number);
  if (client == nullptr || client->displaced) return;
  ControlMessage message;
  try {
    message = ControlMessage::from_json(text);
  } catch (const std::runtime_error&) {
    // The text itself is not logged: it is the client's data and may be huge.
    _metrics.add(Counter::drop_invalid);
    log_info("Client %s sent a message that is not a valid control message", client->id.c_str());
    _send(client->id, MessageType::SERVER_ERROR, {{"message", TEXT_BAD_MESSAGE}});
    return;
  }
  switch (message.type) {
    case MessageType::CONNECT_REQUEST: _on_connect_request(*client, message.payload); break;
    case MessageType::CONNECT_RESPONSE: _on_connect_response(*client, message.payload); break;
    case MessageType::DISCONNECT: _on_disconnect(*client); break;
    case MessageType::RECONNECT_REQUEST: _on_reconnect_request(*client, message.payload); break;
    case MessageType::INPUT_EVENT:
    case MessageType::SELECT_MONITOR:
    case MessageType::MONITOR_LIST:
    case MessageType::CLIPBOARD_UPDATE:
      _forward_control(*client, message.type, message.payload, std::move(text));
      break;
    default:
      _metrics.add(Counter::drop_not_taken);
      _log_drop(*client, "a control message the relay does not take");
      break;
  }
}

void Hub::on_binary(std::uint64_t number, std::string bytes) {
  Client* client = _client(number);
  if (client == nullptr || client->displaced) return;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (client->session == 0 || client->side != Side::host || !is_binary_message({data, bytes.size()})) {
    _metrics.add(Counter::drop_binary);
    _log_drop(*client, "binary data");
    return;
  }
  Session& session = *_sessions.at(client->session);
  _metrics.add(Counter::frames_forwarded);
  _metrics.add(Counter::bytes_forwarded, bytes.size());
  _router.deliver(session.viewer.id, OutMessage{std::move(bytes), true});
}

void Hub::_forward_control(Client& sender, MessageType type, const json::value& payload, std::string text) {
  if (sender.session == 0) {
    _metrics.add(Counter::drop_outside_session);
    _log_drop(sender, "a session message from outside a session");
    return;
  }
  const bool from_host = sender.side == Side::host;
  const bool allowed = type == MessageType::CLIPBOARD_UPDATE ||
                       (type == MessageType::MONITOR_LIST ? from_host : !from_host);
  if (!allowed) {
    _metrics.add(Counter::drop_role);
    _log_drop(sender, "a message its role may not send");
    return;
  }
  if (!is_well_formed_forward(type, payload)) {
    _metrics.add(Counter::drop_malformed);
    log_warning("Dropped a malformed %s from client %s", std::string(wire_string(type)).c_str(), sender.id.c_str());
    return;
  }
  Session& session = *_sessions.at(sender.session);
  _metrics.add(Counter::bytes_forwarded, text.size());
  _router.deliver(session.slot(from_host ? Side::viewer : Side::host).id, OutMessage{std::move(text), false});
}

void Hub::_on_connect_request(Client& viewer, const json::value& payload) {
  _metrics.add(Counter::requests);
  const auto reject = [&](const std::string& message) {
    _send(viewer.id, MessageType::SESSION_REJECTED, {{"message", message}});
  };
  if (viewer.session != 0 || viewer.asking != 0) {
    _send(viewer.id, MessageType::SERVER_ERROR, {{"message", TEXT_ALREADY}});
    return;
  }
  // The rate limit comes before any lookup, so IDs cannot be probed quickly.
  const auto now = Clock::now();
  while (!viewer.recent_requests.empty() && now - viewer.recent_requests.front() >= _settings.request_window) {
    viewer.recent_requests.pop_front();
  }
  if (viewer.recent_requests.size() >= static_cast<std::size_t>(_settings.max_requests)) {
    log_info("Client %s asks too often", viewer.id.c_str());
    reject(TEXT_TOO_MANY);
    return;
  }
  viewer.recent_requests.push_back(now);

  const auto* target_value = member(payload, "target_id");
  const std::string target_id =
      target_value != nullptr && target_value->is_string() ? normalized_id(target_value->get_string()) : "";
  if (target_id.empty()) return reject(TEXT_BAD_ID);
  if (target_id == viewer.id) return reject(TEXT_SELF);
  Client* host = _live_client(target_id);
  if (host == nullptr) return reject(text_unavailable(target_id));
  if (host->session != 0 || host->asking != 0) return reject(text_busy(target_id));

  _reject_waiting(viewer, text_busy(viewer.id));
  viewer.asking = host->number;
  host->requests.push_back(viewer.number);
  log_info("Client %s asks client %s for a session", viewer.id.c_str(), host->id.c_str());
  _send(host->id, MessageType::CONNECT_REQUEST, {{"viewer_id", viewer.id}});
}

void Hub::_on_connect_response(Client& host, const json::value& payload) {
  if (host.requests.empty()) {
    log_info("Client %s answered with no request pending; ignored", host.id.c_str());
    return;
  }
  const std::uint64_t asker_number = host.requests.back();
  host.requests.pop_back();
  Client* viewer = asker_number == 0 ? nullptr : _client(asker_number);
  if (viewer == nullptr || viewer->asking != host.number) {
    log_info("Client %s answered a request whose asker is gone; ignored", host.id.c_str());
    return;
  }
  viewer->asking = 0;
  const auto* accepted = member(payload, "accepted");
  if (accepted == nullptr || !accepted->is_bool() || !accepted->get_bool()) {
    log_info("Client %s refused client %s", host.id.c_str(), viewer->id.c_str());
    _send(viewer->id, MessageType::SESSION_REJECTED, {{"message", TEXT_REFUSED}});
    return;
  }
  _start_session(host, *viewer);
}

void Hub::_start_session(Client& host, Client& viewer) {
  const std::uint64_t key = ++_last_session;
  auto session = std::make_unique<Session>();
  for (auto [slot, client, side] :
       {std::tuple{&session->host, &host, Side::host}, std::tuple{&session->viewer, &viewer, Side::viewer}}) {
    slot->id = client->id;
    slot->token = random_token();
    slot->client = client->number;
    _tokens[slot->token] = {key, side};
    client->session = key;
    client->side = side;
  }
  const std::string host_token = session->host.token;
  const std::string viewer_token = session->viewer.token;
  _sessions.emplace(key, std::move(session));
  _metrics.add(Counter::sessions_started);
  log_info("Session started: host %s, viewer %s", host.id.c_str(), viewer.id.c_str());
  _send(host.id, MessageType::SESSION_STARTED, {{"session_token", host_token}, {"partner_id", viewer.id}});
  _send(viewer.id, MessageType::SESSION_STARTED, {{"session_token", viewer_token}, {"partner_id", host.id}});
  _reject_waiting(host, text_busy(host.id));
}

void Hub::_end_session(std::uint64_t key, std::optional<Side> notified, const char* reason) {
  const auto found = _sessions.find(key);
  if (found == _sessions.end()) return;
  Session& session = *found->second;
  for (const Side side : {Side::host, Side::viewer}) {
    Slot& slot = session.slot(side);
    _tokens.erase(slot.token);
    if (Client* client = _client(slot.client)) {
      client->session = 0;
      if (notified == side) _send(client->id, MessageType::DISCONNECT, {{"reason", reason}});
    } else {
      _router.release(slot.id);  // the away client's ID is free again
    }
  }
  _metrics.add(Counter::sessions_ended);
  log_info("Session ended: host %s, viewer %s", session.host.id.c_str(), session.viewer.id.c_str());
  _sessions.erase(found);
}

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

void Hub::_withdraw_request(Client& asker) {
  if (Client* asked = _client(asker.asking)) {
    for (std::uint64_t& entry : asked->requests) {
      if (entry == asker.number) entry = 0;
    }
  }
  asker.asking = 0;
}

void Hub::_on_disconnect(Client& client) {
  if (client.asking != 0) _withdraw_request(client);
  if (client.session != 0) {
    log_info("Client %s ended its session", client.id.c_str());
    _end_session(client.session, client.side == Side::host ? Side::viewer : Side::host, TEXT_PARTNER_LEFT);
  }
}

void Hub::_on_reconnect_request(Client& client, const json::value& payload) {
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
    _metrics.add(Counter::resume_expired);
    log_info("Client %s asked to resume with an unknown or expired token", client.id.c_str());
    _send(client.id, MessageType::DISCONNECT, {{"reason", TEXT_EXPIRED}});
    return;
  }
  const auto [key, side] = found->second;
  Slot& slot = _sessions.at(key)->slot(side);

  std::deque<OutMessage> waiting;
  if (Client* old = _client(slot.client)) {
    old->displaced = true;
    old->session = 0;
    waiting = old->link.outbox->take_all();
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
  _router.redirect(client.id, *client.link.outbox);
  slot.hold.reset();
  slot.grace.reset();

  _tokens.erase(found);
  slot.token = random_token();
  _tokens[slot.token] = {key, side};
  slot.client = client.number;
  client.session = key;
  client.side = side;
  _metrics.add(Counter::resume_accepted);
  log_info("Client %s resumed its session as %s (ID %s released)", client.id.c_str(),
           side == Side::host ? "host" : "viewer", fresh_id.c_str());
  _send(client.id, MessageType::ASSIGN_ID, {{"id", client.id}});
  _send(client.id, MessageType::RECONNECT_ACCEPTED, {{"session_token", slot.token}});
  client.link.outbox->push_all(std::move(waiting));
}

void Hub::leave(std::uint64_t number) {
  const auto found = _clients.find(number);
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
  _clients.erase(found);
}

void Hub::_slot_lost(Client& client) {
  const std::uint64_t key = client.session;
  const Side side = client.side;
  Slot& slot = _sessions.at(key)->slot(side);
  slot.client = 0;
  slot.hold = std::make_unique<Outbox>(_settings.max_queue_bytes,
                                       side == Side::viewer ? FramePolicy::newest_only : FramePolicy::latest_at_tail,
                                       &_budget);
  slot.hold->set_on_frame_replaced([this] { _metrics.add(Counter::drop_superseded); });
  slot.hold->set_on_overflow([this, key, side](Overflow reason) {
    if (reason == Overflow::memory_budget) _metrics.add(Counter::closed_memory_budget);
    boost::asio::post(_executor, [this, key, side] { _grace_over(key, side); });
  });
  slot.hold->push_all(client.link.outbox->take_all());
  _router.redirect(slot.id, *slot.hold);
  slot.grace = std::make_unique<boost::asio::steady_timer>(_executor, _settings.resume_grace);
  slot.grace->async_wait([this, key, side](boost::system::error_code ec) {
    if (!ec) _grace_over(key, side);
  });
  log_info("Client %s lost its connection; its session waits %lld ms for it", slot.id.c_str(),
           static_cast<long long>(_settings.resume_grace.count()));
}

void Hub::_grace_over(std::uint64_t key, Side side) {
  const auto found = _sessions.find(key);
  if (found == _sessions.end() || found->second->slot(side).client != 0) return;
  _metrics.add(Counter::grace_expired);
  log_info("Client %s did not come back in time", found->second->slot(side).id.c_str());
  _end_session(key, side == Side::host ? Side::viewer : Side::host, TEXT_PARTNER_LOST);
}

void Hub::close_all(bool graceful) {
  std::vector<std::uint64_t> keys;
  for (const auto& [key, session] : _sessions) keys.push_back(key);
  for (const std::uint64_t key : keys) _end_session(key, std::nullopt, "");
  for (auto& [number, client] : _clients) {
    if (client->link.close) client->link.close(graceful);
  }
}

}  // namespace zuva
