// The viewer's window onto the host's monitor: shows frames scaled to fit, pixel for pixel with
// scrolling, or over the whole monitor, under a slim toolbar (client/gui/viewer_toolbar.hpp), and
// turns mouse and keyboard activity into input event records. The canvas keeps the keyboard focus and, while the
// pointer is over it, grabs the keyboard so that the local desktop keeps no key for itself;
// Ctrl+Alt+Shift gives the keyboard back, as a label over the picture says for a while. Whatever
// it sent down it sends up when it loses the focus, is closed or destroyed. GUI thread only. The callbacks must stay callable until destroy()
// or the destructor (both may still send key releases); the Tk object must outlive the window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "shared/monitor.hpp"
#include "client/gui/jpeg_decoder.hpp"
#include "client/gui/link_meter.hpp"
#include "client/gui/picture_image.hpp"
#include "client/gui/picture_scaler.hpp"
#include "client/gui/rgba_image.hpp"
#include "client/gui/tk.hpp"
#include "client/gui/viewer_geometry.hpp"
#include "client/gui/viewer_keyboard.hpp"
#include "client/gui/viewer_toolbar.hpp"
#include "shared/models.hpp"
#include "shared/region_update.hpp"

namespace zuva {

// An input event record, members in wire order.
using InputCallback = std::function<void(boost::json::object)>;

class ViewerWindow {
 public:
  // Builds and shows a new top-level window (".viewer1", ".viewer2", ...).
  ViewerWindow(Tk& tk, InputCallback on_input, std::function<void()> on_close);
  // Destroys the window if destroy() has not done so already.
  ~ViewerWindow();
  ViewerWindow(const ViewerWindow&) = delete;
  ViewerWindow& operator=(const ViewerWindow&) = delete;

  // Stores the host monitor's size and fits the window to it with its toolbar: centred in what the
  // window manager leaves of the primary monitor, or maximised when that is too small.
  void set_host_monitor_size(int width, int height);
  // Decodes and draws the frame; it stays the newest frame and is drawn again whenever the canvas
  // changes size. A frame that cannot be decoded is logged and dropped (false).
  bool update_frame(const FrameMessage& frame);
  // Pastes the update's rectangles onto the newest frame and redraws only what they cover. False,
  // with a log line and the picture left as it was, when the update is for another screen size
  // than the newest frame's or one of its JPEGs does not decode to its rectangle's size.
  bool apply_update(const RegionUpdate& update);
  // Replaces the toolbar's monitor buttons (none for fewer than two monitors), `current` pressed;
  // each calls on_select with its index.
  void show_monitor_selector(const std::vector<MonitorRecord>& monitors, int current,
                             std::function<void(int)> on_select);
  // A note in the middle of the picture (the link or the partner is away), replacing an earlier
  // one; hide_overlay takes it away.
  void show_overlay(const std::string& text);
  void hide_overlay();
  // The newest round trip to the relay server (the partner's own link is not timed); the next
  // reading of the toolbar shows it after the rates.
  void show_round_trip(LinkMeter::Clock::duration round_trip);
  // The session's code in the toolbar for the users to compare; without one (as at first) that the
  // session is not end-to-end encrypted.
  void show_verification(const std::optional<std::string>& code);
  // Names the partner in the window's title: "ZUVA Remote – {partner_id}".
  void set_partner_id(const std::string& partner_id);
  // Destroys the window and everything in it; afterwards every operation does nothing.
  void destroy();
  // With the partner's input2 (off by default, the base behaviour): buttons are sent as presses
  // and releases (left, middle, right) and INPUT2_KEYS names are sent.
  void set_input2(bool on);
  // Sends the hotkey Ctrl+Alt+Del (also what Ctrl+Alt+End does over the canvas).
  void send_ctrl_alt_del();

 private:
  std::string _bind_command(const std::string& widget, const std::string& sequence, const std::string& fields,
                            TclCallback callback);
  int _window_info(const char* what, const std::string& widget);
  void _fit_window_to_monitor();
  // Draws the newest frame for the canvas as it is now; false when there is nothing to draw yet.
  bool _draw_newest_frame();
  // Redraws the part of the shown picture that area of the newest frame covers.
  void _redraw_area(const PixelArea& area);
  void _on_canvas_configure(int width, int height);
  // The canvas point under an event's window point (%x %y): they differ when the canvas scrolls.
  std::pair<int, int> _canvas_point(const TclArgs& args);
  void _choose_view(ViewMode mode);
  void _toggle_full_screen();
  // In full screen the toolbar is hidden and shows above the picture while the pointer is on it.
  void _reveal_toolbar(bool shown);
  void _watch_top_edge();
  void _show_quality();
  void _on_pointer(const char* action, const TclArgs& args, const char* button);
  void _on_button_press(const char* button, const TclArgs& args, bool second_of_double);
  void _on_button_release(const char* button, const TclArgs& args);
  void _on_mouse_scroll(const TclArgs& args);
  void _on_key_down(const TclArgs& args);
  void _on_key_up(const TclArgs& args);
  void _on_focus(bool in, const TclArgs& args);
  void _on_crossing(bool inside, const TclArgs& args);
  void _update_grab();
  void _show_keyboard_hint(bool shown);
  void _release_held_input();
  void _send(std::vector<boost::json::object> records);
  void _handle_close();

  Tk& _tk;
  InputCallback _on_input;
  std::function<void()> _on_close;
  std::string _window;
  std::string _canvas;
  std::string _image_on_canvas;
  std::string _overlay;        // the label of show_overlay
  std::string _keyboard_hint;  // the label that says the keyboard is held and how to let it go
  std::string _hide_hint_command;
  std::string _hint_timer;
  std::vector<std::string> _commands;
  ViewerKeyboard _keyboard;
  std::vector<std::string> _held_buttons;  // input2: buttons sent down and not up
  HostPoint _last_point;                   // of the latest pointer record
  bool _destroyed = false;
  bool _input2 = false;
  bool _pointer_inside = false;
  bool _has_focus = false;
  bool _grabbed = false;
  bool _grab_given_back = false;  // Ctrl+Alt+Shift: no grab until the pointer or focus comes back

  int _host_monitor_width = 1;
  int _host_monitor_height = 1;
  // Offsets and drawn size of the image on the canvas (_img_offset_x/_y, _img_display_w/_h).
  Letterbox _placement;
  // The canvas size the newest frame was drawn for, to redraw only on a real size change.
  int _drawn_canvas_w = 0;
  int _drawn_canvas_h = 0;
  bool _newest_frame_drawn = false;  // the picture shows the newest frame for the canvas's size

  std::unique_ptr<ViewerToolbar> _toolbar;
  std::string _xscroll;  // the scroll bars of the 1:1 view
  std::string _yscroll;
  ViewMode _view = ViewMode::fit;
  bool _full_screen = false;
  LinkMeter _meter{LinkMeter::Clock::now()};
  std::optional<LinkMeter::Clock::duration> _round_trip;  // none measured yet
  std::string _edge_command;
  std::string _edge_timer;
  std::string _quality_command;
  std::string _quality_timer;

  JpegDecoder _decoder;
  RgbaImage _newest_frame;  // empty until a frame decodes
  RgbaImage _decoding;      // the next frame's buffer, swapped in when it decodes
  RgbaImage _scaled;         // the newest frame at the drawn size, when that is not its own
  PictureScaler _scaler;
  std::optional<PictureImage> _picture;  // shows _newest_frame or _scaled; made with the first drawing
  std::vector<RgbaImage> _update_parts;  // an update's decoded rectangles, before they are pasted
};

}  // namespace zuva
