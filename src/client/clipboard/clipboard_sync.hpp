// Keeps the local text clipboard in step with the partner's: polls it, reports changes, writes the
// partner's text without reporting it back. Network thread only (start, update, stop and the
// callback all run there); the callback must live as long as the ClipboardSync. The clipboard it
// works on is shared and may outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zuva {

class SystemClipboard;

inline constexpr std::chrono::milliseconds POLL_INTERVAL{500};

struct ClipboardSettings {  // defaults are the product values; tests may shrink them
  std::chrono::milliseconds poll_interval = POLL_INTERVAL;
  // An owner that has not answered a read within this time reads as empty.
  std::chrono::milliseconds read_timeout{1000};
};

class ClipboardSync {
 public:
  ClipboardSync(boost::asio::any_io_executor executor, std::shared_ptr<SystemClipboard> clipboard,
                std::function<void(std::string)> on_change, ClipboardSettings settings = {});
  ~ClipboardSync();
  ClipboardSync(const ClipboardSync&) = delete;
  ClipboardSync& operator=(const ClipboardSync&) = delete;

  // Polls until stop() or cancellation (a clean end, nothing thrown); the text on the clipboard when
  // it starts is never reported. May run again after an earlier run was cancelled.
  boost::asio::awaitable<void> start();
  // Writes the partner's text; it is not reported back. Throws std::runtime_error when the write fails.
  boost::asio::awaitable<void> update(std::string text);
  // The loop ends after the poll that follows its current wait.
  void stop();

 private:
  boost::asio::awaitable<std::string> _get_clipboard();

  boost::asio::any_io_executor _executor;
  std::function<void(std::string)> _on_change;
  ClipboardSettings _settings;
  std::shared_ptr<SystemClipboard> _clipboard;
  std::string _last_content;
  bool _running = false;
  // Bumped by update: a read that was in flight across an update is stale and is dropped.
  std::uint64_t _generation = 0;
};

}  // namespace zuva
