// Windows capture: desktop duplication where the system has it, GDI BitBlt where it has not and
// while a lost duplication is made anew (capture_backends.hpp chooses). Monitors come from
// EnumDisplayMonitors, read anew on every capture, with the primary first as monitor 1; the DPI
// awareness of the calling thread is per-monitor while we work, so every rectangle is physical
// pixels whatever the process chose. The duplication tells what was drawn; a GDI grab counts as
// drawn on all over and the tile comparison finds what changed. Neither wakes the region loop: it
// looks again after a while. The host bar's area is masked as on X11 (capture_mask.hpp).
#include "client/capture/screen_capture.hpp"

#include <windows.h>

#include <chrono>
#include <stdexcept>

#include "client/capture/capture_backends.hpp"
#include "client/capture/capture_mask.hpp"
#include "client/capture/change_detection.hpp"
#include "client/capture/desktop_duplication_win.hpp"
#include "client/capture/gdi_grab_win.hpp"
#include "client/capture/monitor_choice.hpp"
#include "client/capture/monitor_tracker.hpp"
#include "client/physical_pixels_win.hpp"

namespace zuva {
namespace {

struct FoundMonitors {
  std::vector<ScreenRect> primary;
  std::vector<ScreenRect> others;
};

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM found_address) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  auto& found = *reinterpret_cast<FoundMonitors*>(found_address);
  ((info.dwFlags & MONITORINFOF_PRIMARY) ? found.primary : found.others)
      .push_back({r.left, r.top, r.right - r.left, r.bottom - r.top});
  return TRUE;
}

// The virtual desktop, then the monitors with the primary first.
std::vector<ScreenRect> platform_monitors() {
  const ScreenRect desktop{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                           GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  FoundMonitors found;
  EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&found));
  found.primary.insert(found.primary.end(), found.others.begin(), found.others.end());
  return platform_monitor_list(desktop, found.primary);
}

std::vector<ScreenRect> physical_monitors() {
  const PhysicalPixels physical;
  return platform_monitors();
}

}  // namespace

struct ScreenCapture::Impl {
  std::optional<GdiGrab> gdi{std::in_place};
  DesktopDuplication duplication;
  CaptureBackends backends{{
      [this](const ScreenRect& area) { return duplication.open(area); },
      [this] { return duplication.look(); },
      [this] { duplication.close(); },
      [this](const ScreenRect& area) { return gdi->grab(area); },
  }};
  MonitorTracker monitors{physical_monitors()};
  bool show_whole = true;   // the next grab is new to the viewer as a whole
  bool repaint_all = true;  // every pixel of the next grab counts as changed (the mask moved)
  ScreenRect last_grab;     // what the last grab covered; empty when none did
  ChangeDetector changes;
  CaptureMask mask;
  JpegEncoder encoder;
  bool closed = false;

  void release() {
    duplication.close();
    gdi.reset();
    closed = true;
  }

  void check_open() const {
    if (closed) throw std::runtime_error("Screen capture is closed");
  }

  // The platform list now; one unlike the last (a mode change, a monitor plugged in or out) is
  // shown whole, and the next grab is made anew at the new size.
  std::vector<ScreenRect> current_monitors() {
    check_open();
    std::vector<ScreenRect> list = physical_monitors();
    if (monitors.update(list)) select_anew();
    return list;
  }

  void select_anew() {
    changes.reset();
    show_whole = true;
  }

  // A grab of the area with the mask painted on, or nothing when nothing was drawn (and `all` is
  // false); its changes are in the area's coordinates.
  std::optional<BackendGrab> grab(const ScreenRect& area, bool all) {
    auto grabbed = backends.grab(area, all || repaint_all || area != last_grab, std::chrono::steady_clock::now());
    if (!grabbed) return std::nullopt;
    last_grab = area;
    repaint_all = false;
    mask.apply(grabbed->pixels);
    return grabbed;
  }

  static PixelBuffer pixels_of(const GrabPixels& grabbed) {
    return {grabbed.data, grabbed.area.width, grabbed.area.height, grabbed.bytes_per_line, PixelLayout::bgrx};
  }

  void mask_area(const std::optional<ScreenRect>& area) {
    repaint_all = true;  // the pixels under the old area and the new one come anew
    if (!area) {
      mask.clear();
      return;
    }
    const std::optional<GrabPixels> before = closed ? std::nullopt : backends.last_pixels();
    mask.cover(*area, before ? &*before : nullptr);
  }

  std::optional<FrameMessage> capture() {
    const std::vector<ScreenRect> list = current_monitors();  // may change the selection
    const auto grabbed = grab(capture_area(list, monitors.selected()), !changes.has_frame());
    if (!grabbed) return std::nullopt;
    const PixelBuffer pixels = pixels_of(grabbed->pixels);
    auto frame = frame_if_changed(changes, encoder,
                                  {pixels.data, static_cast<std::size_t>(pixels.pitch) * pixels.height}, pixels);
    if (frame) show_whole = false;
    return frame;
  }

  std::optional<DamagedGrab> grab_damage() {
    const std::vector<ScreenRect> list = current_monitors();  // may change the selection
    const ScreenRect rect = capture_area(list, monitors.selected());
    const bool whole = show_whole || rect != last_grab;
    auto grabbed = grab(rect, whole);
    if (!grabbed) return std::nullopt;
    show_whole = false;
    return DamagedGrab{pixels_of(grabbed->pixels), std::move(grabbed->changed), whole};
  }
};

ScreenCapture::ScreenCapture() : _impl(std::make_unique<Impl>()) {}
ScreenCapture::~ScreenCapture() = default;

std::vector<MonitorRecord> ScreenCapture::get_monitors() const {
  return monitor_records(physical_monitors());
}

void ScreenCapture::set_monitor(int index) {
  if (_impl->monitors.select(index, _impl->current_monitors())) _impl->select_anew();
}

std::pair<int, int> ScreenCapture::monitor_offset() const {
  const ScreenRect r = selected_monitor(_impl->current_monitors(), _impl->monitors.selected());
  return {r.left, r.top};
}

std::optional<FrameMessage> ScreenCapture::capture() { return _impl->capture(); }

void ScreenCapture::reset_digest() { _impl->select_anew(); }

std::optional<DamagedGrab> ScreenCapture::grab_damage() { return _impl->grab_damage(); }

// Neither the duplication nor GDI can wake a waiting loop: it looks again after a while.
bool ScreenCapture::notify_change(const boost::asio::any_io_executor&, std::function<void()>) { return false; }

std::optional<std::vector<MonitorRecord>> ScreenCapture::take_monitor_change() { return _impl->monitors.take_change(); }

void ScreenCapture::mask_area(std::optional<ScreenRect> area) { _impl->mask_area(area); }

void ScreenCapture::close() { _impl->release(); }

}  // namespace zuva
