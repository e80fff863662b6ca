// X11 capture: XShm grabs of the root window (XGetImage where MIT-SHM is missing), monitors from
// RandR 1.5 (read anew on every capture, so a changed desktop is noticed at once; for region
// updates when the server reports a change of the screen, and twice a second for the monitors a
// client sets, which it does not report), and XDamage: to skip grabbing while the server reports
// no drawing, and for the rectangles drawn on since. For region updates a still screen costs a read
// of the connection per look and no request.
#include "client/capture/screen_capture.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "client/capture/capture_mask.hpp"
#include "client/capture/change_detection.hpp"
#include "client/capture/monitor_choice.hpp"
#include "client/capture/monitor_tracker.hpp"
#include "client/capture/pixel_conversion.hpp"
#include "client/platform_errors_x11.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

// How often region updates read the monitors when the server reported no change of the screen.
constexpr std::chrono::milliseconds MONITOR_RECHECK{500};

PixelFormat format_of(const XImage& image) {
  return {image.bits_per_pixel, image.red_mask, image.green_mask, image.blue_mask, image.byte_order == LSBFirst};
}

}  // namespace

struct ScreenCapture::Impl {
  Display* _sct = nullptr;
  Window root = 0;
  Visual* visual = nullptr;
  int depth = 0;
  bool randr = false;  // RandR 1.5 monitors available
  int randr_event_base = 0;
  bool screen_changed = true;  // reported since the monitors were last read
  std::chrono::steady_clock::time_point monitors_read_at;
  std::optional<MonitorTracker> monitors;
  bool show_whole = true;  // the next grab is new to the viewer as a whole
  ChangeDetector changes;
  CaptureMask mask;
  JpegEncoder encoder;
  std::vector<std::uint8_t> converted;     // the grab in BGRX when the screen's format is another

  // The grab buffer: a shared segment when MIT-SHM works, else a fresh XGetImage per grab.
  bool use_shm = false;
  XShmSegmentInfo shm{};
  XImage* image = nullptr;

  // XDamage: whether the server reported drawing since the last grab, and what that grab covered.
  Damage damage = 0;
  XserverRegion damage_parts = 0;  // what the last subtraction took out of the damage
  int damage_event_base = 0;
  bool damaged = true;
  ScreenRect last_grab;

  // A copy of the connection's descriptor, readable when the server sends anything, and the token
  // that the callbacks of notify_change live by (reset by release: none is called afterwards).
  std::unique_ptr<boost::asio::posix::stream_descriptor> connection_watch;
  std::shared_ptr<int> watch_token = std::make_shared<int>(0);

  Impl() {
    _sct = XOpenDisplay(nullptr);
    if (!_sct) throw std::runtime_error("Cannot open the X display for screen capture");
    watch_x_errors(_sct);
    const int screen = DefaultScreen(_sct);
    root = RootWindow(_sct, screen);
    visual = DefaultVisual(_sct, screen);
    depth = DefaultDepth(_sct, screen);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    randr = XRRQueryExtension(_sct, &randr_event_base, &error_base) && XRRQueryVersion(_sct, &major, &minor) &&
            (major > 1 || (major == 1 && minor >= 5));
    if (randr) XRRSelectInput(_sct, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    use_shm = XShmQueryExtension(_sct);
    if (XDamageQueryExtension(_sct, &damage_event_base, &error_base)) {
      damage = XDamageCreate(_sct, root, XDamageReportNonEmpty);
      if (take_x_error(_sct) != 0) damage = 0;
    }
    if (damage && XFixesQueryExtension(_sct, &event_base, &error_base)) {
      damage_parts = XFixesCreateRegion(_sct, nullptr, 0);
      if (take_x_error(_sct) != 0) damage_parts = 0;
    }
    monitors.emplace(platform_monitors());
  }

  ~Impl() { release(); }

  void release() {
    if (!_sct) return;
    watch_token.reset();
    connection_watch.reset();
    drop_image();
    if (damage_parts) XFixesDestroyRegion(_sct, damage_parts);
    if (damage) XDamageDestroy(_sct, damage);
    unwatch_x_errors(_sct);
    XCloseDisplay(_sct);
    _sct = nullptr;
  }

  Display* display() const {
    if (!_sct) throw std::runtime_error("Screen capture is closed");
    return _sct;
  }

  ScreenRect root_rect() const {
    Window unused_root;
    int x, y;
    unsigned int width, height, border, unused_depth;
    XGetGeometry(display(), root, &unused_root, &x, &y, &width, &height, &border, &unused_depth);
    return {0, 0, static_cast<int>(width), static_cast<int>(height)};
  }

  // The root window, then the RandR monitors.
  std::vector<ScreenRect> platform_monitors() const {
    std::vector<ScreenRect> randr_monitors;
    if (randr) {
      int count = 0;
      XRRMonitorInfo* monitors = XRRGetMonitors(display(), root, True, &count);
      for (int i = 0; i < count; ++i) {
        randr_monitors.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
      }
      if (monitors) XRRFreeMonitors(monitors);
    }
    return platform_monitor_list(root_rect(), randr_monitors);
  }

  // The platform list now; one unlike the last is shown whole.
  std::vector<ScreenRect> current_monitors() {
    screen_changed = false;
    monitors_read_at = std::chrono::steady_clock::now();
    std::vector<ScreenRect> list = platform_monitors();
    if (monitors->update(list)) select_anew();
    return list;
  }

  // current_monitors() when the server reported a change of the screen or MONITOR_RECHECK has
  // passed since the last read; the list as last read otherwise, with no request.
  std::vector<ScreenRect> recent_monitors() {
    read_events(false);
    if (!screen_changed && std::chrono::steady_clock::now() - monitors_read_at < MONITOR_RECHECK) {
      return monitors->known();
    }
    return current_monitors();
  }

  void select_anew() {
    changes.reset();
    show_whole = true;
  }

  // The pixels of a grab as the encoder takes them: as they are, or converted to BGRX.
  PixelBuffer pixels_of(const XImage& grabbed) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(grabbed.data);
    const PixelFormat format = format_of(grabbed);
    if (const auto layout = direct_layout(format)) {
      return {data, grabbed.width, grabbed.height, grabbed.bytes_per_line, *layout};
    }
    convert_to_bgrx(data, grabbed.width, grabbed.height, grabbed.bytes_per_line, format, converted);
    return {converted.data(), grabbed.width, grabbed.height, grabbed.width * 4, PixelLayout::bgrx};
  }

  void drop_image() {
    if (!image) return;
    if (use_shm) {
      XShmDetach(_sct, &shm);
      XSync(_sct, False);
      shmdt(shm.shmaddr);
    }
    XDestroyImage(image);
    image = nullptr;
  }

  // A shared image of the rectangle's size; false (and XGetImage from now on) when MIT-SHM fails.
  bool make_shared_image(const ScreenRect& r) {
    image = XShmCreateImage(_sct, visual, depth, ZPixmap, nullptr, &shm, r.width, r.height);
    if (!image) return false;
    shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height,
                       IPC_CREAT | 0600);
    void* address = shm.shmid >= 0 ? shmat(shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (address == reinterpret_cast<void*>(-1)) {
      if (shm.shmid >= 0) shmctl(shm.shmid, IPC_RMID, nullptr);
      XDestroyImage(image);
      image = nullptr;
      return false;
    }
    shm.shmaddr = image->data = static_cast<char*>(address);
    shm.readOnly = False;
    XShmAttach(_sct, &shm);
    const int error = take_x_error(_sct);
    shmctl(shm.shmid, IPC_RMID, nullptr);  // freed once both sides have detached
    if (error != 0) {
      shmdt(shm.shmaddr);
      XDestroyImage(image);
      image = nullptr;
      return false;
    }
    return true;
  }

  XImage& grab(const ScreenRect& r) {
    if (use_shm) {
      if (image && (image->width != r.width || image->height != r.height)) drop_image();
      if (!image && !make_shared_image(r)) {
        use_shm = false;
        log_warning("MIT-SHM is not usable, capturing with XGetImage");
      }
    }
    if (use_shm) {
      XShmGetImage(_sct, root, image, r.left, r.top, AllPlanes);
    } else {
      drop_image();
      image = XGetImage(_sct, root, r.left, r.top, r.width, r.height, AllPlanes, ZPixmap);
    }
    if (const int error = take_x_error(_sct); error != 0 || !image) {
      throw std::runtime_error("Screen grab failed: " + describe_x_error(_sct, error));
    }
    mask.apply(pixels_in_place(*image, r));
    return *image;
  }

  static GrabPixels pixels_in_place(XImage& grabbed, const ScreenRect& r) {
    return {reinterpret_cast<std::uint8_t*>(grabbed.data), grabbed.bytes_per_line, grabbed.bits_per_pixel / 8, r};
  }

  void mask_area(const std::optional<ScreenRect>& area) {
    if (!area) {
      mask.clear();
      return;
    }
    // The grab buffer still holds the last grab (last_grab is empty when that one failed).
    const bool held = image && last_grab.width > 0;
    const GrabPixels before = held ? pixels_in_place(*image, last_grab) : GrabPixels{};
    mask.cover(*area, held ? &before : nullptr);
  }

  // Takes in the events that came: drawing, and changes of the screen. With the round trip,
  // whatever another client finished before this call has had its event queued ahead of the reply.
  void read_events(bool round_trip) {
    if (round_trip) XSync(_sct, False);
    while (XPending(_sct) > 0) {
      XEvent event;
      XNextEvent(_sct, &event);
      if (damage && event.type == damage_event_base + XDamageNotify) damaged = true;
      if (randr && event.type >= randr_event_base && event.type <= randr_event_base + RRNotify) {
        screen_changed = true;
      }
    }
  }

  // True when the server reported drawing since the last grab.
  bool damage_reported() {
    read_events(true);
    return damaged;
  }

  std::optional<FrameMessage> capture() {
    const std::vector<ScreenRect> list = current_monitors();  // may change the selection
    const ScreenRect rect = capture_area(list, monitors->selected());
    // Pixels no drawing has touched since a grab equal that grab, whose digest is the stored one.
    if (damage && changes.has_frame() && rect == last_grab && !damage_reported()) return std::nullopt;
    if (damage) {
      XDamageSubtract(_sct, damage, None, None);
      damaged = false;
    }
    last_grab = {};
    XImage& grabbed = grab(rect);
    last_grab = rect;
    const auto* data = reinterpret_cast<const std::uint8_t*>(grabbed.data);
    auto frame = frame_if_changed(changes, encoder, {data, static_cast<std::size_t>(grabbed.bytes_per_line) * grabbed.height},
                                  pixels_of(grabbed));
    if (frame) show_whole = false;
    return frame;
  }

  // The rectangles drawn on since the last call, in root coordinates; the whole area where the
  // server reports none.
  std::vector<ScreenRect> take_damage(const ScreenRect& area) {
    if (!damage || !damage_parts) return {area};
    damage_reported();  // empties the event queue
    damaged = false;
    XDamageSubtract(_sct, damage, None, damage_parts);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(_sct, damage_parts, &count);
    std::vector<ScreenRect> out;
    for (int i = 0; i < count; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    if (rects) XFree(rects);
    return out;
  }

  bool notify_change(const boost::asio::any_io_executor& executor, std::function<void()> changed) {
    if (!damage || !damage_parts || !watch_token) return false;
    auto call = [token = std::weak_ptr<int>(watch_token), changed = std::move(changed)](
                    const boost::system::error_code& error) {
      if (!error && !token.expired()) changed();
    };
    // Events that replies brought in are in Xlib's queue, not on the connection any more.
    read_events(false);
    if (!connection_watch) {
      const int copy = dup(ConnectionNumber(display()));
      if (copy < 0) return false;
      connection_watch = std::make_unique<boost::asio::posix::stream_descriptor>(executor, copy);
    }
    connection_watch->cancel();  // the call before gives way
    if (damaged || screen_changed) {
      boost::asio::post(executor, [call = std::move(call)] { call({}); });
    } else {
      connection_watch->async_wait(boost::asio::posix::stream_descriptor::wait_read, std::move(call));
    }
    return true;
  }

  std::optional<DamagedGrab> grab_damage() {
    const std::vector<ScreenRect> list = recent_monitors();  // may change the selection
    const ScreenRect rect = capture_area(list, monitors->selected());
    // No drawing reported since the last look: nothing to ask the server (the report of drawing
    // done meanwhile comes by the next look).
    if (damage && damage_parts && !damaged && !show_whole && rect == last_grab) return std::nullopt;
    // Taken before the grab: what is drawn after it is in the grab or reported next time.
    const std::vector<ScreenRect> drawn = take_damage(rect);
    const bool whole = show_whole || rect != last_grab;
    if (!whole && drawn.empty()) return std::nullopt;
    last_grab = {};
    XImage& grabbed = grab(rect);
    last_grab = rect;
    DamagedGrab result{pixels_of(grabbed), {}, whole};
    if (whole) {
      result.damaged.push_back({0, 0, rect.width, rect.height});
    } else {
      for (const auto& d : drawn) result.damaged.push_back({d.left - rect.left, d.top - rect.top, d.width, d.height});
    }
    show_whole = false;
    return result;
  }
};

ScreenCapture::ScreenCapture() : _impl(std::make_unique<Impl>()) {}
ScreenCapture::~ScreenCapture() = default;

std::vector<MonitorRecord> ScreenCapture::get_monitors() const {
  return monitor_records(_impl->platform_monitors());
}

void ScreenCapture::set_monitor(int index) {
  if (_impl->monitors->select(index, _impl->current_monitors())) _impl->select_anew();
}

std::pair<int, int> ScreenCapture::monitor_offset() const {
  const ScreenRect r = selected_monitor(_impl->current_monitors(), _impl->monitors->selected());
  return {r.left, r.top};
}

std::optional<FrameMessage> ScreenCapture::capture() { return _impl->capture(); }

void ScreenCapture::reset_digest() { _impl->select_anew(); }

std::optional<DamagedGrab> ScreenCapture::grab_damage() { return _impl->grab_damage(); }

bool ScreenCapture::notify_change(const boost::asio::any_io_executor& executor, std::function<void()> changed) {
  return _impl->notify_change(executor, std::move(changed));
}

std::optional<std::vector<MonitorRecord>> ScreenCapture::take_monitor_change() {
  return _impl->monitors->take_change();
}

void ScreenCapture::mask_area(std::optional<ScreenRect> area) { _impl->mask_area(area); }

void ScreenCapture::close() { _impl->release(); }

}  // namespace zuva
