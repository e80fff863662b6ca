// Clipboard exchange of both roles.
#include "app.hpp"
#include "client/desktop_support.hpp"
#include "payload.hpp"

namespace zuva {

void App::_start_clipboard() {
  // The watcher of an earlier session ends before the new one opens the clipboard.
  _clipboard.reset();
  if (clipboard_unavailable()) return;
  _clipboard = std::make_unique<ClipboardExchange>(_loop->get_executor(),
                                                   [this](std::string text) { _on_clipboard_change(text); });
  _submit([this] { _start_clipboard_loop(); });
}

void App::_start_clipboard_loop() {
  // Without an exchange the session was stopped in the meantime, which ended its watcher.
  if (_clipboard) _clipboard->restart();
}

void App::_on_clipboard_change(const std::string& text) {
  if (!_reconnect_mgr || !_reconnect_mgr->connection()) return;
  _send({MessageType::CLIPBOARD_UPDATE, boost::json::object{{"text", text}}});
}

boost::asio::awaitable<void> App::_handle_clipboard_update(const ControlMessage& message) {
  const std::string text = optional_string(message.payload, "text", "");
  if (_clipboard) co_await _clipboard->update(text);
}

}  // namespace zuva
