// The desktop's text clipboard, read and written without blocking the event loop. One lives as
// long as the process, so that text written to it stays on the clipboard after the session that
// wrote it. Network thread only: every operation, and the events it serves, run on the executor given.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zuva {

class SystemClipboard {
 public:
  // Opens its own display connection (throws std::runtime_error when that fails).
  explicit SystemClipboard(boost::asio::any_io_executor executor);
  // Gives up the clipboard: text we own is no longer served.
  ~SystemClipboard();
  SystemClipboard(const SystemClipboard&) = delete;
  SystemClipboard& operator=(const SystemClipboard&) = delete;

  // The clipboard's text; the empty string when it holds none, when its owner refuses or does not
  // answer within the timeout. Throws only when the awaiting coroutine is cancelled (operation_aborted).
  boost::asio::awaitable<std::string> read(std::chrono::milliseconds timeout);
  // Makes the text the clipboard's content, served to other programs until one of them replaces it.
  // Throws std::runtime_error when the clipboard cannot be taken.
  void write(std::string text);
  // Before the process ends: a text we still serve is handed to the desktop's clipboard manager,
  // where one runs, so that it stays pasteable. Returns when the manager has taken it, refused, or
  // not answered within the timeout (then logged), at once when there is nothing to hand over.
  boost::asio::awaitable<void> hand_over(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::shared_ptr<Impl> _impl;  // shared with the event handlers queued on the executor
};

}  // namespace zuva
