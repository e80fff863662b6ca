#include "relay/read_handoff.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zuva {
namespace {

namespace asio = boost::asio;

// Messages other than frames on their way to the hub at once; the reader goes on when half of
// them have arrived.
constexpr std::size_t MAX_UNANSWERED = 64;

}  // namespace

struct ReadHandoff::FrameSlot {
  std::atomic<ReadMessage*> frame{nullptr};
  ~FrameSlot() { delete frame.load(); }
};

struct ReadHandoff::Counts {
  std::atomic<std::size_t> unanswered{0};
};

ReadHandoff::Waiting::Waiting(const asio::any_io_executor& own) : wake(own, asio::steady_timer::time_point::max()) {}

ReadHandoff::ReadHandoff(const asio::any_io_executor& own, asio::any_io_executor hub, Deliver deliver,
                         std::function<void()> on_superseded)
    : _own(own),
      _hub(std::move(hub)),
      _deliver(std::make_shared<const Deliver>(std::move(deliver))),
      _on_superseded(std::move(on_superseded)),
      _counts(std::make_shared<Counts>()),
      _slot(std::make_shared<FrameSlot>()),
      _waiting(std::make_shared<Waiting>(own)) {}

void ReadHandoff::_hand_over_frame(ReadMessage message) {
  ReadMessage* older = _slot->frame.exchange(new ReadMessage(std::move(message)));
  if (older != nullptr) {
    // The hub has not taken the older one yet; the post that will take it is on its way.
    delete older;
    if (_on_superseded) _on_superseded();
    return;
  }
  _slot_posted = true;
  asio::post(_hub, [slot = _slot, deliver = _deliver] {
    std::unique_ptr<ReadMessage> newest(slot->frame.exchange(nullptr));
    if (newest) (*deliver)(std::move(*newest));
  });
}

asio::awaitable<void> ReadHandoff::hand_over(ReadMessage message, bool frame) {
  if (frame) {
    _hand_over_frame(std::move(message));
    co_return;
  }
  // Frames read from now on must not overtake this message: they get a slot of their own.
  if (_slot_posted) {
    _slot = std::make_shared<FrameSlot>();
    _slot_posted = false;
  }
  _counts->unanswered.fetch_add(1);
  asio::post(_hub, [counts = _counts, deliver = _deliver, own = _own, waiting = std::weak_ptr<Waiting>(_waiting),
                    message = std::move(message)]() mutable {
    (*deliver)(std::move(message));
    if (counts->unanswered.fetch_sub(1) - 1 != MAX_UNANSWERED / 2) return;
    asio::post(own, [waiting] {
      if (const auto live = waiting.lock()) live->wake.cancel();
    });
  });
  while (_counts->unanswered.load() > MAX_UNANSWERED) {
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    if (cancel.cancelled() != asio::cancellation_type::none) co_return;
    _waiting->wake.expires_at(asio::steady_timer::time_point::max());
    co_await _waiting->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace zuva
