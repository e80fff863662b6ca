// How a connection's reader hands what it reads to the hub's thread without running ahead of it.
// Consecutive frames share one slot, where a newer frame replaces one the hub has not taken yet:
// a host's frames are read as fast as they come, and those the relay cannot pass on in time are
// replaced here instead of waiting in the TCP buffers. Other messages keep their order (a frame
// never overtakes one) and at most MAX_UNANSWERED of them are on their way at once, so that a
// flood waits in the reader. Calls on the connection's thread; deliver runs on the hub's and must
// stay callable until the last message handed over is delivered.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace zuva {

struct ReadMessage {
  std::string data;
  bool text = false;
};

class ReadHandoff {
 public:
  using Deliver = std::function<void(ReadMessage)>;
  // on_superseded: on the connection's thread, for every frame replaced before the hub took it.
  ReadHandoff(const boost::asio::any_io_executor& own, boost::asio::any_io_executor hub, Deliver deliver,
              std::function<void()> on_superseded);
  ReadHandoff(const ReadHandoff&) = delete;
  ReadHandoff& operator=(const ReadHandoff&) = delete;

  // Returns once the reader may read on.
  boost::asio::awaitable<void> hand_over(ReadMessage message, bool frame);

 private:
  struct FrameSlot;
  struct Counts;
  struct Waiting {
    explicit Waiting(const boost::asio::any_io_executor& own);
    boost::asio::steady_timer wake;
  };

  void _hand_over_frame(ReadMessage message);

  boost::asio::any_io_executor _own;
  boost::asio::any_io_executor _hub;
  std::shared_ptr<const Deliver> _deliver;
  std::function<void()> _on_superseded;
  std::shared_ptr<Counts> _counts;
  std::shared_ptr<FrameSlot> _slot;  // of the frames since the last other message
  bool _slot_posted = false;         // a post will take what is in it
  std::shared_ptr<Waiting> _waiting;
};

}  // namespace zuva
