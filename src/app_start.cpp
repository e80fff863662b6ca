// Asking the host's user, the start of a session in either role, and its resumption.
#include "app.hpp"
#include "client/desktop_support.hpp"
#include "client/gui/permission_dialog.hpp"
#include "payload.hpp"
#include "shared/log.hpp"
#include "shared/log_text.hpp"

namespace zuva {

boost::asio::awaitable<void> App::_handle_incoming_request(const ControlMessage& message) {
  const std::string viewer_id = required_string(message.payload, "viewer_id");
  // The viewer sees an ordinary refusal.
  if (const auto why = hosting_unavailable()) {
    log_warning("Refused the request of %s: %s", escape_for_log(viewer_id).c_str(), why->c_str());
    _answer_request(viewer_id, false);
    co_return;
  }
  _post([this, viewer_id] { _ask_permission(viewer_id); });
  co_return;
}

void App::_ask_permission(const std::string& viewer_id) {
  PermissionDialog dialog(_main_window.tk(), _main_window.root(), viewer_id);
  const bool accepted = dialog.wait();
  _submit([this, viewer_id, accepted] { _answer_request(viewer_id, accepted); });
}

void App::_answer_request(const std::string& viewer_id, bool accepted) {
  // Recorded before the answer leaves, so a fast relay cannot start the session first.
  if (accepted) _permission_grants.allow(viewer_id);
  _send({MessageType::CONNECT_RESPONSE, boost::json::object{{"accepted", accepted}}});
}

boost::asio::awaitable<void> App::_handle_session_started(const ControlMessage& message) {
  const std::string token = required_string(message.payload, "session_token");
  const std::string partner_id = required_string(message.payload, "partner_id");
  const bool viewer = _current_role() == Role::viewer;

  if (!viewer && !_permission_grants.consume(partner_id)) {
    log_warning("Refused unrequested session from %s", escape_for_log(partner_id).c_str());
    _send({MessageType::DISCONNECT});
    // The relay ends a running session on that disconnect; stay in step with it.
    if (_current_role() == Role::host) {
      _stop_session();
      _post([this] { _main_window.set_session_active(false); });
    }
    co_return;
  }

  if (_reconnect_mgr) _reconnect_mgr->set_session_token(token);
  if (viewer) {
    _start_viewer_session(partner_id);
  } else {
    _set_role(Role::host);
    _start_host_session(partner_id);
  }
  _use_features(_shared_features(message));
  _post([this] { _main_window.set_session_active(true); });
  _post_status("Povezan sa " + partner_id);
}

boost::asio::awaitable<void> App::_handle_reconnect_accepted(const ControlMessage& message) {
  const std::string token = required_string(message.payload, "session_token");
  if (_reconnect_mgr) _reconnect_mgr->set_session_token(token);
  _post_status("Ponovo povezan");
  // The partner may come back on a connection that announces other extensions.
  _use_features(_shared_features(message));
  if (_current_role() == Role::host) {
    _submit([this] {
      if (_host) _host->resume();
    });
    _submit([this] { _start_clipboard_loop(); });
  }
  co_return;
}

FeatureSet App::_shared_features(const ControlMessage& message) {
  const auto connection = _reconnect_mgr ? _reconnect_mgr->connection() : nullptr;
  if (!connection || !message.payload.is_object()) return {};
  return connection->relay_features().common(
      FeatureSet::from_tokens(message.payload.get_object().if_contains("partner_features")));
}

void App::_use_features(FeatureSet features) {
  const auto role = _current_role();
  if (role == Role::host && _host) _host->set_regions(features.has(Feature::regions));
  if (role == Role::viewer) _viewer.set_input2(features.has(Feature::input2));
}

}  // namespace zuva
