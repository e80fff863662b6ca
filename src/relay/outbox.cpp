#include "relay/outbox.hpp"

#include <algorithm>

namespace zuva {

Outbox::Outbox(std::size_t limit_bytes, FramePolicy policy) : _limit(limit_bytes), _policy(policy) {}

void Outbox::set_on_push(std::function<void()> callback) { _on_push = std::move(callback); }

void Outbox::set_on_overflow(std::function<void()> callback) { _on_overflow = std::move(callback); }

void Outbox::push(OutMessage message) {
  if (_overflowed) return;
  if (message.frame) {
    if (_policy == FramePolicy::newest_only) {
      std::erase_if(_queue, [this](const OutMessage& queued) {
        if (queued.frame) _bytes -= queued.data.size();
        return queued.frame;
      });
    } else if (!_queue.empty() && _queue.back().frame) {
      _bytes -= _queue.back().data.size();
      _queue.pop_back();
    }
  }
  _bytes += message.data.size();
  _queue.push_back(std::move(message));
  if (_bytes > _limit) {
    _overflowed = true;
    _queue.clear();
    _bytes = 0;
    if (_on_overflow) _on_overflow();
    return;
  }
  if (_on_push) _on_push();
}

void Outbox::push_all(std::deque<OutMessage> messages) {
  for (auto& message : messages) push(std::move(message));
}

std::optional<OutMessage> Outbox::pop() {
  if (_queue.empty()) return std::nullopt;
  OutMessage message = std::move(_queue.front());
  _queue.pop_front();
  _bytes -= message.data.size();
  if (message.frame) _last_frame = message.data;
  return message;
}

std::optional<std::string> Outbox::take_last_frame() {
  std::optional<std::string> frame;
  frame.swap(_last_frame);
  return frame;
}

std::deque<OutMessage> Outbox::take_all() {
  std::deque<OutMessage> messages;
  messages.swap(_queue);
  _bytes = 0;
  return messages;
}

}  // namespace zuva
