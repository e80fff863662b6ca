// Windows capture through GDI: BitBlt from the screen's device context into a top-down 32-bit DIB
// section (blue, green, red, unused: the encoder's BGRX as it is). Monitors come from
// EnumDisplayMonitors, read anew on every capture, with the primary first as monitor 1; the DPI
// awareness of the calling thread is per-monitor while we work, so every rectangle is physical
// pixels whatever the process chose. GDI says nothing about what was drawn, so every grab counts as
// drawn on all over and the tile comparison finds what changed, and nothing wakes the region loop:
// it looks again after a while. The host bar's area is masked as on X11 (capture_mask.hpp).
#include "client/capture/screen_capture.hpp"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

#include "client/capture/capture_mask.hpp"
#include "client/capture/change_detection.hpp"
#include "client/capture/monitor_choice.hpp"
#include "client/capture/monitor_tracker.hpp"
#include "client/physical_pixels_win.hpp"
#include "client/win32_failure.hpp"
#include "shared/log.hpp"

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
  HDC screen = nullptr;  // the whole virtual desktop's
  HDC memory = nullptr;
  HBITMAP section = nullptr;  // selected into `memory` while it exists
  HGDIOBJ first_bitmap = nullptr;
  std::uint8_t* bits = nullptr;
  int width = 0, height = 0;
  bool closed = false;

  MonitorTracker monitors;
  bool show_whole = true;  // the next grab is new to the viewer as a whole
  ScreenRect last_grab;  // what the section holds; empty when the last grab failed
  ChangeDetector changes;
  CaptureMask mask;
  JpegEncoder encoder;

  Impl() : monitors(physical_monitors()) { open_device(); }
  ~Impl() { release(); }

  void open_device() {
    screen = GetDC(nullptr);
    if (!screen) throw_last_error("Cannot open the screen for capture");
    memory = CreateCompatibleDC(screen);
    if (!memory) {
      ReleaseDC(nullptr, screen);
      screen = nullptr;
      throw_last_error("Cannot make a device context for capture");
    }
  }

  void drop_section() {
    if (!section) return;
    SelectObject(memory, first_bitmap);
    DeleteObject(section);
    section = nullptr;
    bits = nullptr;
    width = height = 0;
  }

  void release() {
    drop_section();
    if (memory) DeleteDC(memory);
    if (screen) ReleaseDC(nullptr, screen);
    memory = nullptr;
    screen = nullptr;
    closed = true;
  }

  void check_open() const {
    if (closed) throw std::runtime_error("Screen capture is closed");
  }

  // The platform list now; one unlike the last (a mode change, a monitor plugged in or out) is
  // shown whole, and the next grab makes a section of the new size.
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

  void make_section(const ScreenRect& r) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = r.width;
    info.bmiHeader.biHeight = -r.height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* address = nullptr;
    section = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &address, nullptr, 0);
    if (!section) throw_last_error("Cannot make the capture bitmap");
    first_bitmap = SelectObject(memory, section);
    bits = static_cast<std::uint8_t*>(address);
    width = r.width;
    height = r.height;
  }

  bool blit(const ScreenRect& r) {
    if (section && (width != r.width || height != r.height)) drop_section();
    if (!section) make_section(r);
    // CAPTUREBLT takes layered windows too. GdiFlush: the section's memory is read at once.
    const bool done = BitBlt(memory, 0, 0, r.width, r.height, screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
    GdiFlush();
    return done;
  }

  // A failed blit (the desktop switched, the display was reset) gets new device contexts and one
  // more try before the grab counts as failed.
  PixelBuffer grab(const ScreenRect& r) {
    const PhysicalPixels physical;
    last_grab = {};
    if (!blit(r)) {
      log_warning("Screen grab failed, opening the screen anew");
      release();
      closed = false;
      open_device();
      if (!blit(r)) throw_last_error("Screen grab failed");
    }
    last_grab = r;
    mask.apply(pixels_in_place(r));
    return {bits, width, height, width * 4, PixelLayout::bgrx};
  }

  GrabPixels pixels_in_place(const ScreenRect& r) const { return {bits, width * 4, 4, r}; }

  void mask_area(const std::optional<ScreenRect>& area) {
    if (!area) {
      mask.clear();
      return;
    }
    const bool held = section && last_grab.width > 0;
    const GrabPixels before = held ? pixels_in_place(last_grab) : GrabPixels{};
    mask.cover(*area, held ? &before : nullptr);
  }

  std::optional<FrameMessage> capture() {
    const std::vector<ScreenRect> list = current_monitors();  // may change the selection
    const PixelBuffer grabbed = grab(capture_area(list, monitors.selected()));
    auto frame = frame_if_changed(changes, encoder,
                                  {grabbed.data, static_cast<std::size_t>(grabbed.pitch) * grabbed.height}, grabbed);
    if (frame) show_whole = false;
    return frame;
  }

  std::optional<DamagedGrab> grab_damage() {
    const std::vector<ScreenRect> list = current_monitors();  // may change the selection
    const ScreenRect rect = capture_area(list, monitors.selected());
    const bool whole = show_whole || rect != last_grab;
    DamagedGrab result{grab(rect), {{0, 0, rect.width, rect.height}}, whole};
    show_whole = false;
    return result;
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

// GDI reports no drawing: the region loop looks again after a while.
bool ScreenCapture::notify_change(const boost::asio::any_io_executor&, std::function<void()>) { return false; }

std::optional<std::vector<MonitorRecord>> ScreenCapture::take_monitor_change() { return _impl->monitors.take_change(); }

void ScreenCapture::mask_area(std::optional<ScreenRect> area) { _impl->mask_area(area); }

void ScreenCapture::close() { _impl->release(); }

}  // namespace zuva
