// End-to-end sealing of a session's content between e2e partners: the keys of the asking messages,
// the sealing of what the session sends and the opening of what it receives. Network thread.
#include <stdexcept>
#include <utility>

#include "app.hpp"
#include "shared/json_members.hpp"
#include "shared/log.hpp"
#include "shared/sealed_carrier.hpp"

namespace zuva {
namespace {

// A fresh key pair; nothing (logged) when the library cannot make one, and the session then runs
// unencrypted, as both sides show.
std::shared_ptr<E2eSession> new_e2e_session(E2eRole role) {
  try {
    return std::make_shared<E2eSession>(role);
  } catch (const std::runtime_error& e) {
    log_error("No key pair for end-to-end encryption: %s", e.what());
    return nullptr;
  }
}

// The partner's e2e_key in an asking message, when it is a string.
const boost::json::string* partner_key(const ControlMessage& message) {
  const auto* key = find_member(message.payload, "e2e_key");
  return key == nullptr ? nullptr : key->if_string();
}

}  // namespace

bool App::_relay_speaks_e2e() {
  const auto connection = _reconnect_mgr ? _reconnect_mgr->connection() : nullptr;
  return connection && connection->relay_features().has(Feature::e2e);
}

void App::_send_connect_request(const std::string& target_id) {
  boost::json::object payload{{"target_id", target_id}};
  // The viewer cannot know yet whether the host speaks e2e; the relay passes the key on only if so.
  _e2e = _relay_speaks_e2e() ? new_e2e_session(E2eRole::viewer) : nullptr;
  if (_e2e) payload["e2e_key"] = _e2e->key_text();
  _send({MessageType::CONNECT_REQUEST, std::move(payload)});
}

std::shared_ptr<E2eSession> App::_host_e2e_for(const ControlMessage& request) {
  const auto* key = partner_key(request);
  if (key == nullptr || !_relay_speaks_e2e()) return nullptr;
  auto e2e = new_e2e_session(E2eRole::host);
  if (e2e && !e2e->take_partner_key(*key)) {
    log_warning("The viewer's e2e_key is not a usable key: the session would not be end-to-end encrypted");
    return nullptr;
  }
  return e2e;
}

void App::_start_e2e(const ControlMessage& started, bool viewer, const std::string& partner_id, FeatureSet features) {
  if (viewer) {
    const auto* key = partner_key(started);
    if (_e2e && (key == nullptr || !_e2e->take_partner_key(*key))) _e2e.reset();
  } else {
    auto grant = std::exchange(_e2e_grant, {});
    _e2e = grant.viewer_id == partner_id ? std::move(grant.e2e) : nullptr;
  }
  if (!features.has(Feature::e2e) || !_sealing()) _e2e.reset();
  // The code is no secret: both screens show it, and it comes from the public keys alone.
  if (_e2e) {
    log_info("The session is end-to-end encrypted, code %s", _e2e->code().c_str());
  } else {
    log_info("The session is not end-to-end encrypted");
  }
  if (viewer) _viewer.set_verification(_e2e ? std::optional<std::string>(_e2e->code()) : std::nullopt);
}

bool App::_sealing() const { return _e2e && _e2e->sealing(); }

bool App::_unsealed_refused(std::string_view kind) {
  if (!_sealing()) return false;
  log_warning("Dropped an unsealed %.*s from the partner: this session is end-to-end encrypted",
              static_cast<int>(kind.size()), kind.data());
  return true;
}

boost::asio::awaitable<void> App::_on_sealed(std::span<const std::uint8_t> carrier) {
  if (!_sealing()) {
    log_warning("Dropped a sealed message of %zu bytes: this session is not end-to-end encrypted", carrier.size());
    co_return;
  }
  OpenedSessionMessage opened = _e2e->open(carrier);
  if (const auto* refusal = std::get_if<SealedRefusal>(&opened)) {
    // After a resume the relay may send the last full frame again, though it had arrived: harmless.
    if (refusal->stale && carrier[1] == static_cast<std::uint8_t>(SealedKind::frame)) {
      log_info("Dropped a sealed full frame of %zu bytes from the partner: %s", carrier.size(), refusal->reason.c_str());
    } else {
      log_warning("Dropped a sealed message of %zu bytes from the partner: %s", carrier.size(), refusal->reason.c_str());
    }
  } else if (auto* control = std::get_if<ControlMessage>(&opened)) {
    co_await _dispatch_control(std::move(*control));
  } else if (auto* frame = std::get_if<FrameMessage>(&opened)) {
    _viewer.receive_frame(std::move(*frame));
  } else {
    _viewer.receive_update(std::get<OpenedRegionUpdate>(opened).bytes);
  }
}

boost::asio::awaitable<void> App::_send_on(Connection& connection, ControlMessage message) {
  if (_sealing() && E2eSession::is_sealed_type(message.type)) return connection.send_sealed(_e2e->seal(message));
  return connection.send_control(std::move(message));
}

boost::asio::awaitable<void> App::_send_frame(FrameMessage frame) {
  const auto connection = _reconnect_mgr->connection();
  if (_sealing()) return connection->send_sealed(_e2e->seal_binary(frame.to_bytes()));
  return connection->send_frame(std::move(frame));
}

boost::asio::awaitable<void> App::_send_update(RegionUpdate update) {
  const auto connection = _reconnect_mgr->connection();
  if (_sealing()) return connection->send_sealed(_e2e->seal_binary(update.to_bytes()));
  return connection->send_region_update(std::move(update));
}

std::size_t App::_wire_size(const ControlMessage& message) const {
  const std::size_t size = message.to_json().size();
  return _sealing() && E2eSession::is_sealed_type(message.type) ? size + SEALED_OVERHEAD : size;
}

}  // namespace zuva
