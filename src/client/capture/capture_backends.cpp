#include "client/capture/capture_backends.hpp"

#include <stdexcept>
#include <utility>

#include "shared/log.hpp"

namespace zuva {
namespace {

std::vector<ScreenRect> all_of(const ScreenRect& area) { return {{0, 0, area.width, area.height}}; }

}  // namespace

CaptureBackends::CaptureBackends(CaptureCalls calls, RebuildSettings settings)
    : _calls(std::move(calls)), _schedule(settings) {}

std::optional<BackendGrab> CaptureBackends::grab(const ScreenRect& area, bool all, Clock::time_point now) {
  // Another monitor or a new mode: another output, or the same one anew.
  if ((_state == State::fresh || _state == State::steady) && area != _area) _close_for_rebuild(now);
  if (_state == State::rebuilding && area != _area) _schedule.start(now);  // the area tried is gone
  if (_state == State::untried || (_state == State::rebuilding && _schedule.due(now))) _open(area, now);
  if (_state == State::fresh || _state == State::steady) {
    if (auto looked = _look(area, all, now)) return looked;
    if (_state == State::steady && !all) return std::nullopt;
  }
  // The duplication has no picture to give now (none yet, nothing new when one is asked for, or
  // it is lost): GDI's whole area.
  return _grab_gdi(area);
}

void CaptureBackends::_open(const ScreenRect& area, Clock::time_point now) {
  const bool first = _state == State::untried;
  _area = area;
  const DuplicationOpening opening = _calls.open_duplication(area);
  if (opening.opened) {
    _state = State::fresh;
    if (first) {
      log_info("Capturing with desktop duplication");
    } else {
      log_info("Desktop duplication made anew, capturing with it again");
    }
  } else if (first || opening.lasting) {
    _state = State::gdi_only;
    log_warning("Desktop duplication is not available (%s), capturing with GDI", opening.reason.c_str());
  } else {
    _schedule.failed(now);
    if (!_open_failure_logged) {
      log_warning("Desktop duplication cannot be made anew yet (%s), trying again", opening.reason.c_str());
    }
    _open_failure_logged = true;
  }
}

void CaptureBackends::_close_for_rebuild(Clock::time_point now) {
  _calls.close_duplication();
  _last.reset();  // the duplication's pixels go with it
  _state = State::rebuilding;
  _open_failure_logged = _grab_failure_logged = false;
  _schedule.start(now);
}

// The duplication's image when it has one for this grab; nothing when GDI must serve it.
std::optional<BackendGrab> CaptureBackends::_look(const ScreenRect& area, bool all, Clock::time_point now) {
  DuplicatedLook look = _calls.look();
  switch (look.status) {
    case DuplicatedLook::Status::drawn: {
      // A first image counts as changed all over: GDI's grabs before it are not the duplication's.
      const bool whole = all || _state == State::fresh;
      _state = State::steady;
      _last = look.pixels;
      if (!whole && look.changed.empty()) return std::nullopt;
      return BackendGrab{look.pixels, whole ? all_of(area) : std::move(look.changed)};
    }
    case DuplicatedLook::Status::still:
      return std::nullopt;
    case DuplicatedLook::Status::lost:
      log_warning("Desktop duplication lost (%s), capturing with GDI until it is made anew", look.reason.c_str());
      _close_for_rebuild(now);
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<BackendGrab> CaptureBackends::_grab_gdi(const ScreenRect& area) {
  _last.reset();
  try {
    _last = _calls.grab_gdi(area);
  } catch (const std::runtime_error& e) {
    if (_state != State::rebuilding) throw;
    // The desktop is out of reach of both for now (the secure desktop): the picture waits.
    if (!_grab_failure_logged) log_warning("Screen grab failed while the duplication is made anew: %s", e.what());
    _grab_failure_logged = true;
    return std::nullopt;
  }
  return BackendGrab{*_last, all_of(area)};
}

}  // namespace zuva
