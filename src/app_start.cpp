// Asking the host's user, the start of a session in either role, and its resumption.
#include <chrono>
#include <utility>

#include "app.hpp"
#include "client/gui/permission_dialog.hpp"
#include "payload.hpp"
#include "shared/log.hpp"
#include "shared/log_text.hpp"

namespace zuva {
namespace {

constexpr const char* E2E_LOST_STATUS = "Sesija je prekinuta: veza više ne bi bila šifrovana.";

}  // namespace

boost::asio::awaitable<void> App::_handle_incoming_request(const ControlMessage& message) {
  const std::string viewer_id = required_string(message.payload, "viewer_id");
  auto e2e = _host_e2e_for(message);
  auto code = e2e ? std::optional<std::string>(e2e->code()) : std::nullopt;
  _post([this, viewer_id, e2e = std::move(e2e), code = std::move(code)] { _ask_permission(viewer_id, e2e, code); });
  co_return;
}

void App::_ask_permission(const std::string& viewer_id, std::shared_ptr<E2eSession> e2e,
                          std::optional<std::string> code) {
  if (_permission_dialog) {
    // One dialog at a time: a request that lands while the user reads another could take a click
    // meant for it, and a flood of them would stack up dialogs without end.
    log_info("Request from %s refused at once: a permission dialog is open", escape_for_log(viewer_id).c_str());
    _main_window.set_status("Zahtev od " + viewer_id + " je odbijen: već je otvoren jedan zahtev.");
    _submit([this, viewer_id] { _answer_request(viewer_id, false, nullptr); });
    return;
  }
  _permission_dialog = std::make_unique<PermissionDialog>(_main_window.tk(), _main_window.root(), viewer_id,
                                                          _settings.permission, code);
  _permission_viewer_id = viewer_id;
  // The loop runs nested meanwhile; requests that arrive find the dialog open.
  _permission_dialog->wait();
  const PermissionAnswer answer = std::exchange(_permission_dialog, nullptr)->answer();
  switch (answer) {
    case PermissionAnswer::withdrawn:
      // The relay took the request back itself: an answer would land on the one below it.
      _main_window.set_status("Zahtev je povučen.");
      return;
    case PermissionAnswer::timed_out: {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(_settings.permission.timeout).count();
      _main_window.set_status("Zahtev od " + viewer_id + " je odbijen: bez odgovora " + std::to_string(seconds) +
                              " s.");
      break;
    }
    case PermissionAnswer::accepted:
    case PermissionAnswer::refused:
      break;
  }
  _submit([this, viewer_id, accepted = answer == PermissionAnswer::accepted, e2e = std::move(e2e)] {
    _answer_request(viewer_id, accepted, e2e);
  });
}

void App::_answer_request(const std::string& viewer_id, bool accepted, std::shared_ptr<E2eSession> e2e) {
  boost::json::object payload{{"accepted", accepted}};
  // Recorded before the answer leaves, so a fast relay cannot start the session first.
  if (accepted) {
    _permission_grants.allow(viewer_id);
    if (e2e) payload["e2e_key"] = e2e->key_text();
    _e2e_grant = {viewer_id, std::move(e2e)};
  }
  _send({MessageType::CONNECT_RESPONSE, std::move(payload)});
}

boost::asio::awaitable<void> App::_handle_session_started(const ControlMessage& message) {
  const std::string token = required_string(message.payload, "session_token");
  const std::string partner_id = required_string(message.payload, "partner_id");
  const bool viewer = _current_role() == Role::viewer;

  if (!viewer && !_permission_grants.consume(partner_id)) {
    log_warning("Refused unrequested session from %s", escape_for_log(partner_id).c_str());
    _send({MessageType::DISCONNECT});
    // The relay ends a running session on that disconnect; stay in step with it.
    if (_current_role() == Role::host) _stop_session();
    _post([this] { _main_window.set_session_active(false); });
    _post_status("Sesija sa " + partner_id + " je odbijena.");
    co_return;
  }

  if (_reconnect_mgr) _reconnect_mgr->set_session_token(token);
  _ended_during_loss = false;
  _partner_id = partner_id;
  const FeatureSet features = _shared_features(message);
  // Before the session sends anything: its first monitor list and frame go sealed already.
  _start_e2e(message, viewer, partner_id, features);
  if (viewer) {
    _start_viewer_session(partner_id);
  } else {
    _set_role(Role::host);
    _start_host_session(partner_id);
  }
  _use_features(features);
  _post([this] { _main_window.set_session_active(true); });
  _post_status("Povezan sa " + partner_id);
}

boost::asio::awaitable<void> App::_handle_reconnect_accepted(const ControlMessage& message) {
  const std::string token = required_string(message.payload, "session_token");
  if (!_current_role()) {
    // The user ended the session during the loss, or within the round trip of this resume: it ends
    // for the partner now, and the user, who saw it end, is shown nothing.
    log_info("Resumed a session the user had ended: ending it");
    _ended_during_loss = false;
    if (_reconnect_mgr) _reconnect_mgr->set_session_token(std::nullopt);
    _send({MessageType::DISCONNECT});
    co_return;
  }
  if (_reconnect_mgr) _reconnect_mgr->set_session_token(token);
  _post_status("Ponovo povezan");
  // The partner may come back on a connection that announces other extensions.
  _use_features(_shared_features(message));
  if (!_current_role()) co_return;  // ended for going on unencrypted
  if (_current_role() == Role::host) {
    _submit([this] {
      if (_host) _host->resume();
    });
    _submit([this] { _start_clipboard_loop(); });
  } else {
    _viewer.link_back();
  }
}

FeatureSet App::_shared_features(const ControlMessage& message) {
  const auto connection = _reconnect_mgr ? _reconnect_mgr->connection() : nullptr;
  if (!connection || !message.payload.is_object()) return {};
  return connection->relay_features().common(
      FeatureSet::from_tokens(message.payload.get_object().if_contains("partner_features")));
}

void App::_use_features(FeatureSet features) {
  if (_sealing() && !features.has(Feature::e2e)) {
    // A sealed session never goes on in the clear.
    log_warning("The partner no longer announces e2e: the session ends");
    _end_session();
    _post([this] { _main_window.set_session_active(false); });
    _post_status(E2E_LOST_STATUS);
    return;
  }
  const auto role = _current_role();
  if (role == Role::host && _host) _host->set_regions(features.has(Feature::regions));
  if (role == Role::viewer) _viewer.set_input2(features.has(Feature::input2));
}

}  // namespace zuva
