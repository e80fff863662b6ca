// Presence: the relay's word that the partner's link is lost or back, or that a request was
// withdrawn, and what this client shows while its own link is lost.
#include <algorithm>

#include "app.hpp"
#include "payload.hpp"
#include "shared/log.hpp"
#include "shared/log_text.hpp"

namespace zuva {
namespace {

constexpr const char* PARTNER_AWAY_STATUS = "Veza sa partnerom je prekinuta, čekam…";

}  // namespace

boost::asio::awaitable<void> App::_handle_partner_away(const ControlMessage& message) {
  const auto grace = std::chrono::seconds(std::max<std::int64_t>(0, optional_integer(message.payload, "grace_seconds", 0)));
  const auto role = _current_role();
  if (!role) co_return;
  if (role == Role::host) {
    // Nobody watches: nothing is captured, and nothing of the viewer's stays pressed.
    if (_host) _host->pause();
  } else {
    _viewer.partner_away(grace);
  }
  _post_status(PARTNER_AWAY_STATUS);
}

boost::asio::awaitable<void> App::_handle_partner_back(const ControlMessage& message) {
  const auto role = _current_role();
  if (!role) co_return;
  // The partner may come back on a connection that announces other extensions.
  _use_features(_shared_features(message));
  if (!_current_role()) co_return;  // ended for going on unencrypted
  if (role == Role::host) {
    if (_host) _host->resume();
  } else {
    _viewer.partner_back();
  }
  if (_partner_id) _post_status("Povezan sa " + *_partner_id);
}

boost::asio::awaitable<void> App::_handle_request_cancelled(const ControlMessage& message) {
  const std::string viewer_id = optional_string(message.payload, "viewer_id", "");
  _post([this, viewer_id] {
    if (_permission_dialog && _permission_viewer_id == viewer_id) {
      _permission_dialog->cancel();
    } else {
      log_info("Request of %s withdrawn; no dialog asks about it", escape_for_log(viewer_id).c_str());
    }
  });
  co_return;
}

void App::_on_link_lost() {
  _post_status("Ponovo se povezujem...");
  // Only a running session has a picture to put the note on.
  if (_current_role() == Role::viewer && _partner_id) _viewer.link_lost();
}

}  // namespace zuva
