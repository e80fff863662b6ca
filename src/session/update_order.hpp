// Whether a region update may be applied to the viewer's picture: only on top of a full frame and
// in unbroken sequence; once one is lost, none until the next full frame. GUI thread only (the
// viewer session's), plain state.
#pragma once

#include <cstdint>

namespace zuva {

class UpdateOrder {
 public:
  enum class Verdict { apply, no_picture, out_of_sequence, waiting_for_full_frame };

  // A full frame replaced the picture: the next update may carry any sequence number.
  void full_frame();
  // What to do with an update of this sequence number; changes nothing.
  Verdict check(std::uint32_t sequence) const;
  // The update was drawn: the next one must carry its sequence number plus 1.
  void applied(std::uint32_t sequence);
  // An update was dropped: none applies until the next full frame. True the first time since the
  // last full frame, when the viewer asks for one.
  bool lose();
  // The sequence number of the last update drawn (0 before any).
  std::uint32_t last_applied() const { return _last; }

 private:
  enum class State { no_picture, any_next, in_sequence, lost };
  State _state = State::no_picture;
  std::uint32_t _last = 0;
};

}  // namespace zuva
