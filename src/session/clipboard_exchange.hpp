// The clipboard of a session in either role: the watcher that reports local changes and writes the
// partner's text, and the task that runs it. Network thread only: built when a session starts,
// destroyed when it stops, and the destructor ends the watcher; the clipboard itself is the
// process's and outlives it, so the partner's text stays pasteable. The change callback runs on the
// network thread and must stay callable as long as the exchange.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "client/clipboard/clipboard_sync.hpp"
#include "client/network/task.hpp"

namespace zuva {

class ClipboardExchange {
 public:
  // Watching starts with restart().
  ClipboardExchange(boost::asio::any_io_executor executor, std::shared_ptr<SystemClipboard> clipboard,
                    std::function<void(std::string)> on_change, ClipboardSettings settings = {});
  ~ClipboardExchange();
  ClipboardExchange(const ClipboardExchange&) = delete;
  ClipboardExchange& operator=(const ClipboardExchange&) = delete;

  // Replaces a running watcher with a fresh one, which takes the clipboard as its starting text.
  void restart();
  // Writes the partner's text; it is not reported back. Throws std::runtime_error when the write
  // fails. The write may go on after the exchange is destroyed.
  boost::asio::awaitable<void> update(std::string text);

 private:
  boost::asio::any_io_executor _executor;
  // Shared with the running task, so that a stop cannot pull it away from a cancelled run that
  // is still unwinding, or from a write in flight.
  std::shared_ptr<ClipboardSync> _clipboard_sync;
  Task _clipboard_task;
};

}  // namespace zuva
