/*
 * Remembers the latest single click and lets it stand for the first half of a matching double
 * click.
 */
#include "client/input/double_click.hpp"

namespace zuva {

int DoubleClickRule::clicks(const InputEvent& event, Clock::time_point now) {
  if (event.action == InputAction::mouse_click) {
    _last_click = Click{event.x, event.y, event.button, now};
    return 1;
  }
  const bool completes = _last_click && _last_click->x == event.x && _last_click->y == event.y &&
                         _last_click->button == event.button && now - _last_click->at <= _interval;
  // Dropped on a mismatch too, so a second double click in a row counts 2.
  _last_click.reset();
  return completes ? 1 : 2;
}

}  // namespace zuva
