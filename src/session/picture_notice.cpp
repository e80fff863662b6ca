/*
 * Holds one note, a text with an optional deadline, and draws it on whichever window the getter
 * returns at that moment. Each change cancels the pending Tk timer before it touches the state,
 * then redraws. A countdown rearms itself through one registered Tcl command.
 */
#include "session/picture_notice.hpp"

#include <algorithm>
#include <utility>

namespace zuva {

PictureNotice::PictureNotice(Tk& tk, std::function<ViewerWindow*()> window)
    : _tk(tk), _window(std::move(window)), _tick_command(_tk.add_command([this](const TclArgs&) {
        _timer.clear();
        _tick();
      })) {}

PictureNotice::~PictureNotice() {
  _cancel_timer();
  _tk.remove_command(_tick_command);
}

void PictureNotice::show(std::string text) {
  _cancel_timer();
  _text = std::move(text);
  _deadline.reset();
  apply();
}

void PictureNotice::count_down(std::string text, Clock::time_point deadline) {
  _cancel_timer();
  _text = std::move(text);
  _deadline = deadline;
  _tick();
}

void PictureNotice::hide() {
  _cancel_timer();
  _text.reset();
  _deadline.reset();
  apply();
}

void PictureNotice::apply() {
  ViewerWindow* window = _window();
  if (window == nullptr) return;
  if (!_text) return window->hide_overlay();
  if (!_deadline) return window->show_overlay(*_text);
  // Rounded up and held at zero: 2.3 s left shows 3, a passed deadline 0.
  const auto left = std::chrono::ceil<std::chrono::seconds>(std::max(*_deadline - Clock::now(), Clock::duration::zero()));
  window->show_overlay(*_text + " " + std::to_string(left.count()) + " s");
}

void PictureNotice::_tick() {
  apply();
  // The deadline is set here, since show and hide cancel the timer before resetting it.
  const auto left = *_deadline - Clock::now();
  if (left <= Clock::duration::zero()) return;
  // Next at the moment the shown number changes.
  const auto to_next = left - std::chrono::floor<std::chrono::seconds>(left - std::chrono::nanoseconds(1));
  // With 2.3 s left this waits 300 ms, with exactly 3 s a full second, never zero.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(to_next);
  _timer = _tk.call({"after", static_cast<long>(wait.count()), _tick_command});
}

void PictureNotice::_cancel_timer() {
  if (!_timer.empty()) _tk.call({"after", "cancel", _timer});
  _timer.clear();
}

}  // namespace zuva
