/*
 * Ties a ClipboardSync to the task that runs it. The coroutines are free functions that hold the
 * sync by shared pointer, so neither a cancelled watcher nor a pending write needs the exchange
 * itself to be alive.
 */
#include "session/clipboard_exchange.hpp"

namespace zuva {
namespace {

boost::asio::awaitable<void> run_watcher(std::shared_ptr<ClipboardSync> sync) { co_await sync->start(); }

// The text is taken by value too: the coroutine frame must own it across suspensions.
boost::asio::awaitable<void> write_partner_text(std::shared_ptr<ClipboardSync> sync, std::string text) {
  co_await sync->update(std::move(text));
}

}  // namespace

ClipboardExchange::ClipboardExchange(boost::asio::any_io_executor executor,
                                     std::shared_ptr<SystemClipboard> clipboard,
                                     std::function<void(std::string)> on_change, ClipboardSettings settings)
    : _executor(executor),
      _clipboard_sync(
          std::make_shared<ClipboardSync>(_executor, std::move(clipboard), std::move(on_change), settings)) {}

ClipboardExchange::~ClipboardExchange() {
  _clipboard_task.cancel();
  _clipboard_sync->stop();
}

void ClipboardExchange::restart() {
  _clipboard_task.cancel();
  _clipboard_task = Task::spawn(_executor, run_watcher(_clipboard_sync));
}

boost::asio::awaitable<void> ClipboardExchange::update(std::string text) {
  // Only passes on the awaitable, so no coroutine frame here refers to this object.
  return write_partner_text(_clipboard_sync, std::move(text));
}

}  // namespace zuva
