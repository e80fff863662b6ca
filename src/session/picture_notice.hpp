// The note a viewer shows over the host's picture while its own link or its partner is away, with
// the countdown of the partner's grace period. GUI thread only: built, used and destroyed there.
// `window` gives the session's current viewer window (or null) and must stay callable as long as
// the object; the Tk object must outlive it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "client/gui/tk.hpp"
#include "client/gui/viewer_window.hpp"

namespace zuva {

class PictureNotice {
 public:
  using Clock = std::chrono::steady_clock;

  PictureNotice(Tk& tk, std::function<ViewerWindow*()> window);
  ~PictureNotice();
  PictureNotice(const PictureNotice&) = delete;
  PictureNotice& operator=(const PictureNotice&) = delete;

  // Shows the text, in place of any earlier note.
  void show(std::string text);
  // Shows "{text} {n} s", n the whole seconds left until the deadline, counting down each second.
  void count_down(std::string text, Clock::time_point deadline);
  void hide();
  // Shows the note as it is now on the current window (one that has just opened).
  void apply();

 private:
  void _tick();
  void _cancel_timer();

  Tk& _tk;
  std::function<ViewerWindow*()> _window;
  std::optional<std::string> _text;
  std::optional<Clock::time_point> _deadline;
  std::string _tick_command;
  std::string _timer;
};

}  // namespace zuva
