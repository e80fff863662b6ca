// Which of the system's two ways of capturing serves a grab: its desktop duplication, which reports
// what changed, where the system has it; GDI, which grabs the whole area, where it has not (logged
// once) and while a lost duplication is made anew (another monitor, a mode change, a desktop
// switch), so that the picture goes on. Portable: the system's calls are handed in. Belongs to the
// thread that captures; the calls live as long as the object and are made on that thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/capture/capture_mask.hpp"
#include "client/capture/rebuild_schedule.hpp"
#include "shared/screen_rect.hpp"

namespace zuva {

// What the open duplication had at one look.
struct DuplicatedLook {
  enum class Status { drawn, still, lost };
  Status status = Status::still;
  GrabPixels pixels;                // drawn: the whole area, valid until the duplication closes or has a new image
  std::vector<ScreenRect> changed;  // drawn: what changed since the look before, in the area's coordinates
  std::string reason;               // lost: why
};

// The outcome of making a duplication.
struct DuplicationOpening {
  bool opened = false;
  bool lasting = false;  // not opened, and trying again will not help (the system cannot duplicate it)
  std::string reason;    // not opened: why
};

struct CaptureCalls {
  // Duplicates the output that shows the area (desktop coordinates); never throws.
  std::function<DuplicationOpening(const ScreenRect& area)> open_duplication;
  std::function<DuplicatedLook()> look;
  std::function<void()> close_duplication;
  // The area through GDI, valid until the next GDI grab; throws std::runtime_error when it fails.
  std::function<GrabPixels(const ScreenRect& area)> grab_gdi;
};

struct BackendGrab {
  GrabPixels pixels;                // the area, valid until the next grab
  std::vector<ScreenRect> changed;  // since the grab before, in the area's coordinates
};

class CaptureBackends {
 public:
  using Clock = RebuildSchedule::Clock;

  explicit CaptureBackends(CaptureCalls calls, RebuildSettings settings = {});

  // A grab of `area` (desktop coordinates) with what changed since the last grab; with `all`, one
  // in which everything counts as changed, drawn on or not. Nothing when the duplication reports no
  // drawing (and `all` is false) or while it is made anew and GDI fails too (logged once). Throws
  // std::runtime_error when GDI fails otherwise.
  std::optional<BackendGrab> grab(const ScreenRect& area, bool all, Clock::time_point now);
  // The pixels of the last grab while they are still valid.
  std::optional<GrabPixels> last_pixels() const { return _last; }

 private:
  enum class State { untried, fresh, steady, rebuilding, gdi_only };

  void _open(const ScreenRect& area, Clock::time_point now);
  void _close_for_rebuild(Clock::time_point now);
  std::optional<BackendGrab> _look(const ScreenRect& area, bool all, Clock::time_point now);
  std::optional<BackendGrab> _grab_gdi(const ScreenRect& area);

  CaptureCalls _calls;
  RebuildSchedule _schedule;
  State _state = State::untried;  // fresh: opened, no image had from it yet
  ScreenRect _area;               // what the open duplication shows, or the last try was for
  bool _open_failure_logged = false;  // during this rebuild
  bool _grab_failure_logged = false;
  std::optional<GrabPixels> _last;
};

}  // namespace zuva
