/*
 * Polls the clipboard on a timer and passes new text to the callback, while update writes text
 * coming the other way. Both share _last_content, the text that needs no report, and _generation,
 * which lets a poll notice that an update ran while it awaited its read.
 */
#include "client/clipboard/clipboard_sync.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "client/clipboard/system_clipboard.hpp"

namespace zuva {

namespace asio = boost::asio;

ClipboardSync::ClipboardSync(asio::any_io_executor executor, std::shared_ptr<SystemClipboard> clipboard,
                             std::function<void(std::string)> on_change, ClipboardSettings settings)
    : _executor(executor), _on_change(std::move(on_change)), _settings(settings), _clipboard(std::move(clipboard)) {}

ClipboardSync::~ClipboardSync() = default;

asio::awaitable<void> ClipboardSync::start() {
  _running = true;
  try {
    std::uint64_t generation = _generation;
    std::string text = co_await _get_clipboard();
    // If an update ran during this first read, _last_content already holds the newer text and must
    // not be overwritten.
    if (generation == _generation) _last_content = std::move(text);
    asio::steady_timer timer(_executor);
    while (_running) {
      timer.expires_after(_settings.poll_interval);
      auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;  // cancelled at its wait
      generation = _generation;
      text = co_await _get_clipboard();
      // Text dropped as stale is not recorded, so the next poll judges the clipboard afresh.
      if (generation != _generation || text == _last_content) continue;
      _last_content = text;
      _on_change(std::move(text));
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;  // cancelled during a read
  }
}

asio::awaitable<void> ClipboardSync::update(std::string text) {
  // Recording the text makes later polls find it equal and stay silent; the new generation covers
  // a read already under way.
  _last_content = text;
  ++_generation;
  _clipboard->write(std::move(text));
  co_return;
}

void ClipboardSync::stop() { _running = false; }

asio::awaitable<std::string> ClipboardSync::_get_clipboard() {
  co_return co_await _clipboard->read(_settings.read_timeout);
}

}  // namespace zuva
