// Clipboard exchange of both roles.
#include <future>

#include "app.hpp"
#include "payload.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

// How long a clipboard manager may take to copy our text before the process ends anyway.
constexpr std::chrono::milliseconds CLIPBOARD_HANDOVER_TIMEOUT{2000};

}  // namespace

void App::_start_clipboard() {
  // The watcher of an earlier session ends before the new one starts; the clipboard and the text
  // an earlier partner put there stay.
  _clipboard.reset();
  if (!_system_clipboard) _system_clipboard = std::make_shared<SystemClipboard>(_loop->get_executor());
  _clipboard = std::make_unique<ClipboardExchange>(_loop->get_executor(), _system_clipboard,
                                                   [this](std::string text) { _on_clipboard_change(text); });
  _submit([this] { _start_clipboard_loop(); });
}

void App::_start_clipboard_loop() {
  // Without an exchange the session was stopped in the meantime, which ended its watcher.
  if (_clipboard) _clipboard->restart();
}

void App::_on_clipboard_change(const std::string& text) {
  if (!_reconnect_mgr || !_reconnect_mgr->connection()) return;
  ControlMessage message{MessageType::CLIPBOARD_UPDATE, boost::json::object{{"text", text}}};
  // The relay would end our connection for a message above the limit both sides hold to.
  const std::size_t size = _wire_size(message);
  const std::size_t limit = _settings.reconnect.connection.max_message_size;
  if (size > limit) {
    log_warning("Clipboard text not shared: its message of %zu bytes is above the limit of %zu", size, limit);
    _post_status("Tekst je prevelik za deljenje.");
    return;
  }
  _send(std::move(message));
}

boost::asio::awaitable<void> App::_handle_clipboard_update(const ControlMessage& message) {
  const std::string text = optional_string(message.payload, "text", "");
  if (_clipboard) co_await _clipboard->update(text);
}

void App::_hand_over_clipboard() {
  auto handed = std::make_shared<std::promise<void>>();
  auto finished = handed->get_future();
  _schedule_async([](App* app, std::shared_ptr<std::promise<void>> done) -> boost::asio::awaitable<void> {
    if (app->_system_clipboard) co_await app->_system_clipboard->hand_over(CLIPBOARD_HANDOVER_TIMEOUT);
    done->set_value();
  }(this, handed));
  // A hand-over that fails is logged by the network task and leaves the promise broken: we go on.
  finished.wait_for(CLIPBOARD_HANDOVER_TIMEOUT + std::chrono::seconds(1));
}

}  // namespace zuva
