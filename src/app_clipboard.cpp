// Clipboard exchange of both roles.
#include "app.hpp"
#include "client/clipboard/clipboard_sync.hpp"
#include "payload.hpp"

namespace zuva {

void App::_start_clipboard() {
  _clipboard_sync = std::make_shared<ClipboardSync>(
      _loop->get_executor(), [this](std::string text) { _on_clipboard_change(text); });
  _submit([this] { _start_clipboard_loop(); });
}

void App::_start_clipboard_loop() {
  if (!_clipboard_task.done()) _clipboard_task.cancel();
  if (!_clipboard_sync) return;
  // The task owns the watcher too, so a stop that drops our reference cannot pull it away from
  // the cancelled run that is still unwinding.
  _clipboard_task = Task::spawn(_loop->get_executor(),
                                [](std::shared_ptr<ClipboardSync> sync) -> boost::asio::awaitable<void> {
                                  co_await sync->start();
                                }(_clipboard_sync));
}

void App::_on_clipboard_change(const std::string& text) {
  if (!_reconnect_mgr || !_reconnect_mgr->connection()) return;
  _send({MessageType::CLIPBOARD_UPDATE, boost::json::object{{"text", text}}});
}

boost::asio::awaitable<void> App::_handle_clipboard_update(const ControlMessage& message) {
  const std::string text = optional_string(message.payload, "text", "");
  // Held for the write, which may wait on the X server while a stop drops the session's reference.
  if (auto sync = _clipboard_sync) co_await sync->update(text);
}

}  // namespace zuva
