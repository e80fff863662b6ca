/*
 * Gates region updates with a small state machine: check only reads it, and the caller reports the
 * outcome through applied or lose.
 */
#include "session/update_order.hpp"

namespace zuva {

void UpdateOrder::full_frame() { _state = State::any_next; }

UpdateOrder::Verdict UpdateOrder::check(std::uint32_t sequence) const {
  switch (_state) {
    case State::no_picture: return Verdict::no_picture;
    case State::lost: return Verdict::waiting_for_full_frame;
    case State::any_next: return Verdict::apply;
    case State::in_sequence: break;
  }
  // Wraps at 32 bits: 0 follows 4294967295.
  return sequence == static_cast<std::uint32_t>(_last + 1) ? Verdict::apply : Verdict::out_of_sequence;
}

void UpdateOrder::applied(std::uint32_t sequence) {
  _state = State::in_sequence;
  _last = sequence;
}

bool UpdateOrder::lose() {
  if (_state == State::lost) return false;
  _state = State::lost;
  return true;
}

}  // namespace zuva
