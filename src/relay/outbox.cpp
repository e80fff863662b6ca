#include "relay/outbox.hpp"

#include <algorithm>

namespace zuva {
namespace {

// The queue's slot and the allocator's own header for a message's string.
constexpr std::size_t PER_MESSAGE_OVERHEAD = sizeof(OutMessage) + 16;

}  // namespace

std::size_t allocation(const OutMessage& message) { return message.data.capacity() + PER_MESSAGE_OVERHEAD; }

Outbox::Outbox(std::size_t limit_bytes, FramePolicy policy, MemoryBudget* budget)
    : _limit(limit_bytes), _policy(policy), _budget(budget) {
  if (_budget != nullptr) _budget->enter(*this);
}

Outbox::~Outbox() {
  if (_budget == nullptr) return;
  _budget->release(_allocated);
  _budget->leave(*this);
}

void Outbox::set_on_push(std::function<void()> callback) { _on_push = std::move(callback); }

void Outbox::set_on_overflow(std::function<void(Overflow)> callback) { _on_overflow = std::move(callback); }

void Outbox::set_on_frame_replaced(std::function<void()> callback) { _on_frame_replaced = std::move(callback); }

void Outbox::_count(const OutMessage& message) {
  _bytes += message.data.size();
  _allocated += allocation(message);
  if (_budget != nullptr) _budget->charge(allocation(message));
}

void Outbox::_uncount(const OutMessage& message) {
  _bytes -= message.data.size();
  _allocated -= allocation(message);
  if (_budget != nullptr) _budget->release(allocation(message));
}

void Outbox::_replaced(const OutMessage& frame) {
  _uncount(frame);
  if (_on_frame_replaced) _on_frame_replaced();
}

void Outbox::push(OutMessage message) {
  if (_overflowed) return;
  if (message.frame) {
    if (_policy == FramePolicy::newest_only) {
      std::erase_if(_queue, [this](const OutMessage& queued) {
        if (queued.frame) _replaced(queued);
        return queued.frame;
      });
    } else if (!_queue.empty() && _queue.back().frame) {
      _replaced(_queue.back());
      _queue.pop_back();
    }
  }
  _count(message);
  _queue.push_back(std::move(message));
  if (_allocated > _limit) return overflow(Overflow::queue_limit);
  if (_budget != nullptr) _budget->enforce();  // may overflow this queue too
  if (_overflowed) return;
  if (_on_push) _on_push();
}

void Outbox::push_all(std::deque<OutMessage> messages) {
  for (auto& message : messages) push(std::move(message));
}

std::optional<OutMessage> Outbox::pop() {
  if (_queue.empty()) return std::nullopt;
  OutMessage message = std::move(_queue.front());
  _queue.pop_front();
  _uncount(message);
  return message;
}

void Outbox::sent(OutMessage message) {
  if (message.frame) _last_frame = std::move(message.data);
}

std::optional<std::string> Outbox::take_last_frame() {
  std::optional<std::string> frame;
  frame.swap(_last_frame);
  return frame;
}

std::deque<OutMessage> Outbox::take_all() {
  std::deque<OutMessage> messages;
  messages.swap(_queue);
  if (_budget != nullptr) _budget->release(_allocated);
  _bytes = 0;
  _allocated = 0;
  return messages;
}

void Outbox::overflow(Overflow reason) {
  if (_overflowed) return;
  _overflowed = true;
  take_all();
  if (_on_overflow) _on_overflow(reason);
}

}  // namespace zuva
