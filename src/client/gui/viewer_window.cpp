#include "client/gui/viewer_window.hpp"

#include "client/gui/window_icon.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "client/gui/fonts.hpp"
#include "client/gui/key_translation.hpp"
#include "client/gui/verification_text.hpp"
#include "client/gui/viewer_platform.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

// Until the partner is named (set_partner_id).
constexpr const char* TITLE = "ZUVA Remote";
// Shown over the picture for a while when the viewer takes the keyboard.
constexpr const char* GRABBED_HINT = "Tastatura je preuzeta: Ctrl+Alt+Shift je pušta, Ctrl+Alt+End šalje Ctrl+Alt+Del";
constexpr int GRABBED_HINT_MS = 3000;
constexpr int QUALITY_EVERY_MS = 1000;
constexpr int EDGE_EVERY_MS = 100;  // how often full screen looks whether the pointer is at the top

int to_int(const std::string& text) { return std::stoi(text); }

}  // namespace

ViewerWindow::ViewerWindow(Tk& tk, InputCallback on_input, std::function<void()> on_close)
    : _tk(tk), _on_input(std::move(on_input)), _on_close(std::move(on_close)), _window(tk.fresh_path(".viewer")),
      _canvas(_window + ".canvas") {
  _tk.call({"toplevel", _window});
  _tk.call({"wm", "title", _window, TITLE});
  // The close button only asks; the session controller decides and destroys the window.
  const std::string close = _tk.add_command([this](const TclArgs&) { _handle_close(); });
  _commands.push_back(close);
  _tk.call({"wm", "protocol", _window, "WM_DELETE_WINDOW", close});
  set_window_icon(_tk, _window);

  _toolbar = std::make_unique<ViewerToolbar>(
      _tk, _window + ".toolbar",
      ToolbarActions{[this](ViewMode mode) { _choose_view(mode); }, [this] { _toggle_full_screen(); },
                     [this] { send_ctrl_alt_del(); }, [this] { _handle_close(); }});
  _tk.call({"pack", _toolbar->path(), "-side", "top", "-fill", "x"});
  show_verification(std::nullopt);
  _xscroll = _window + ".xscroll";
  _yscroll = _window + ".yscroll";
  _tk.call({"ttk::scrollbar", _xscroll, "-orient", "horizontal", "-command", Tk::list({_canvas, "xview"}),
            "-takefocus", 0});
  _tk.call({"ttk::scrollbar", _yscroll, "-orient", "vertical", "-command", Tk::list({_canvas, "yview"}),
            "-takefocus", 0});
  _tk.call({"canvas", _canvas, "-background", "black", "-highlightthickness", 0, "-xscrollcommand",
            Tk::list({_xscroll, "set"}), "-yscrollcommand", Tk::list({_yscroll, "set"})});
  _tk.call({"pack", _canvas, "-fill", "both", "-expand", 1});

  _bind_command(_canvas, "<Motion>", "%x %y", [this](const TclArgs& a) { _on_pointer("mouse_move", a, nullptr); });
  for (const auto& [number, button] : {std::pair{"1", "left"}, {"2", "middle"}, {"3", "right"}}) {
    _bind_command(_canvas, std::string("<ButtonPress-") + number + ">", "%x %y",
                  [this, button](const TclArgs& a) { _on_button_press(button, a, false); });
    _bind_command(_canvas, std::string("<ButtonRelease-") + number + ">", "%x %y",
                  [this, button](const TclArgs& a) { _on_button_release(button, a); });
  }
  _bind_command(_canvas, "<Double-Button-1>", "%x %y", [this](const TclArgs& a) { _on_button_press("left", a, true); });
  const std::string scroll =
      _bind_command(_canvas, "<MouseWheel>", "%x %y %D", [this](const TclArgs& a) { _on_mouse_scroll(a); });
  bind_wheel_buttons(_tk, _canvas, scroll);
  _bind_command(_window, "<KeyPress>", "%K %A %k %N %s", [this](const TclArgs& a) { _on_key_down(a); });
  _bind_command(_window, "<KeyRelease>", "%K %A %k %N %s", [this](const TclArgs& a) { _on_key_up(a); });
  _bind_command(_canvas, "<FocusIn>", "%m", [this](const TclArgs& a) { _on_focus(true, a); });
  _bind_command(_canvas, "<FocusOut>", "%m", [this](const TclArgs& a) { _on_focus(false, a); });
  // Destroyed by Tk with the main window as the program closes: what is held goes up first.
  _bind_command(_canvas, "<Destroy>", "%W", [this](const TclArgs&) {
    if (!_destroyed) _release_held_input();
  });
  _bind_command(_canvas, "<Enter>", "%d", [this](const TclArgs& a) { _on_crossing(true, a); });
  _bind_command(_canvas, "<Leave>", "%d", [this](const TclArgs& a) { _on_crossing(false, a); });
  // Without the "all" tag Tab, Shift+Tab, F10 and Alt+key move no focus and open no menu: they
  // are the host's keys.
  _tk.call({"bindtags", _canvas, Tk::list({_canvas, "Canvas", _window})});
  _overlay = _canvas + ".overlay";
  _keyboard_hint = _canvas + ".keyboard_hint";
  _hide_hint_command = _tk.add_command([this](const TclArgs&) {
    _hint_timer.clear();
    _tk.call({"destroy", _keyboard_hint});
  });
  _commands.push_back(_hide_hint_command);
  // Frames that came before the canvas had its size, or before a resize, are drawn from here.
  _bind_command(_canvas, "<Configure>", "%w %h",
                [this](const TclArgs& a) { _on_canvas_configure(to_int(a.at(0)), to_int(a.at(1))); });

  _edge_command = _tk.add_command([this](const TclArgs&) { _watch_top_edge(); });
  _commands.push_back(_edge_command);
  _quality_command = _tk.add_command([this](const TclArgs&) { _show_quality(); });
  _commands.push_back(_quality_command);
  _show_quality();

  _tk.call({"focus", _canvas});
}

ViewerWindow::~ViewerWindow() {
  try {
    destroy();
  } catch (const std::exception& e) {
    log_error("Viewer window could not be destroyed: %s", e.what());
  }
}

std::string ViewerWindow::_bind_command(const std::string& widget, const std::string& sequence,
                                        const std::string& fields, TclCallback callback) {
  std::string command = _tk.add_command(std::move(callback));
  _commands.push_back(command);
  // The command name is ours and the fields are Tk's own substitutions, which Tk quotes itself.
  _tk.call({"bind", widget, sequence, Tk::list({command}) + " " + fields});
  return command;
}

int ViewerWindow::_window_info(const char* what, const std::string& widget) {
  return to_int(_tk.call({"winfo", what, widget}));
}

void ViewerWindow::set_host_monitor_size(int width, int height) {
  if (_destroyed) return;
  _host_monitor_width = width;
  _host_monitor_height = height;
  _fit_window_to_monitor();
}

void ViewerWindow::_fit_window_to_monitor() {
  if (_full_screen) return;  // fitted when full screen ends
  const WindowRoom room = window_room(_tk, _window);
  WindowFit fit = fit_window(room.work.width - room.frame_width, room.work.height - room.frame_height,
                             _host_monitor_width, _host_monitor_height + _toolbar->height());
  fit.x += room.work.left;
  fit.y += room.work.top;
  apply_window_fit(_tk, _window, fit);
}

bool ViewerWindow::update_frame(const FrameMessage& frame) {
  if (_destroyed) return true;
  try {
    _decoder.decode(frame.jpeg_data, _decoding);
  } catch (const std::runtime_error& e) {
    log_warning("Frame dropped: %s", e.what());
    return false;
  }
  std::swap(_decoding, _newest_frame);
  _newest_frame_drawn = false;
  _meter.picture(frame.jpeg_data.size());
  // Tk redraws at idle: frames posted back to back would replace each other before either
  // reached the screen. Redrawing now shows every frame, in arrival order.
  if (_draw_newest_frame()) _tk.call({"update", "idletasks"});
  return true;
}

bool ViewerWindow::apply_update(const RegionUpdate& update) {
  if (_destroyed) return true;
  if (static_cast<std::uint32_t>(_newest_frame.width) != update.screen_width ||
      static_cast<std::uint32_t>(_newest_frame.height) != update.screen_height) {
    log_warning("Region update %u dropped: it is for %ux%u, the picture is %dx%d", update.sequence,
                update.screen_width, update.screen_height, _newest_frame.width, _newest_frame.height);
    return false;
  }
  // Whole or not at all: every rectangle decodes before any is pasted.
  _update_parts.resize(update.rects.size());
  for (std::size_t i = 0; i < update.rects.size(); ++i) {
    const RegionRect& rect = update.rects[i];
    try {
      // A JPEG larger than its rectangle is refused before its pixels are allocated.
      _decoder.decode(rect.jpeg_data, _update_parts[i],
                      {static_cast<int>(rect.width), static_cast<int>(rect.height)});
    } catch (const std::runtime_error& e) {
      log_warning("Region update %u dropped: %s", update.sequence, e.what());
      return false;
    }
    if (static_cast<std::uint32_t>(_update_parts[i].width) != rect.width ||
        static_cast<std::uint32_t>(_update_parts[i].height) != rect.height) {
      log_warning("Region update %u dropped: a %dx%d picture for a %ux%u rectangle", update.sequence,
                  _update_parts[i].width, _update_parts[i].height, rect.width, rect.height);
      return false;
    }
  }
  for (std::size_t i = 0; i < update.rects.size(); ++i) {
    const RgbaImage& part = _update_parts[i];
    const RegionRect& rect = update.rects[i];
    _meter.picture(rect.jpeg_data.size());
    for (int y = 0; y < part.height; ++y) {
      std::copy_n(part.row(y), static_cast<std::size_t>(part.width) * 4, _newest_frame.row(rect.y + y) + 4 * rect.x);
    }
  }
  // The newest frame not drawn yet (the canvas was not laid out): the whole picture goes up.
  if (!_newest_frame_drawn) {
    if (_draw_newest_frame()) _tk.call({"update", "idletasks"});
    return true;
  }
  // Each rectangle is drawn before the next is noted: Tk's canvas would otherwise redraw the one
  // box around them all.
  for (const auto& rect : update.rects) {
    _redraw_area({static_cast<int>(rect.x), static_cast<int>(rect.y), static_cast<int>(rect.width),
                  static_cast<int>(rect.height)});
    _tk.call({"update", "idletasks"});
  }
  return true;
}

void ViewerWindow::_redraw_area(const PixelArea& area) {
  if (_placement.display_w == _newest_frame.width && _placement.display_h == _newest_frame.height) {
    _picture->changed(area);
  } else {
    _picture->changed(_scaler.scale_area(_newest_frame, area, _scaled));
  }
}

void ViewerWindow::_on_canvas_configure(int width, int height) {
  if (width != _drawn_canvas_w || height != _drawn_canvas_h) _draw_newest_frame();
}

bool ViewerWindow::_draw_newest_frame() {
  if (_newest_frame.width == 0) return false;
  const int canvas_w = _window_info("width", _canvas);
  const int canvas_h = _window_info("height", _canvas);
  if (canvas_w <= 1 || canvas_h <= 1) return false;  // not laid out yet: <Configure> draws it later
  _drawn_canvas_w = canvas_w;
  _drawn_canvas_h = canvas_h;
  _newest_frame_drawn = true;
  _placement = view_placement(_view, canvas_w, canvas_h, _newest_frame.width, _newest_frame.height);
  if (_view == ViewMode::actual_size) {
    _tk.call({_canvas, "configure", "-scrollregion",
              Tk::list({0, 0, std::max(canvas_w, _placement.offset_x + _placement.display_w),
                        std::max(canvas_h, _placement.offset_y + _placement.display_h)})});
  }
  // At its own size (1:1, or the window fits the host monitor exactly) the frame is shown as it is, with
  // no resampling at all.
  const bool same_size = _placement.display_w == _newest_frame.width && _placement.display_h == _newest_frame.height;
  if (!same_size) _scaler.scale(_newest_frame, _placement.display_w, _placement.display_h, _scaled);
  // One image for the window's life: the canvas item keeps pointing at it.
  if (!_picture) _picture.emplace(_tk);
  _picture->show(same_size ? _newest_frame : _scaled);
  if (_image_on_canvas.empty()) {
    _image_on_canvas = _tk.call({_canvas, "create", "image", _placement.offset_x, _placement.offset_y,
                                 "-anchor", "nw", "-image", _picture->name()});
  } else {
    _tk.call({_canvas, "coords", _image_on_canvas, _placement.offset_x, _placement.offset_y});
  }
  return true;
}

std::pair<int, int> ViewerWindow::_canvas_point(const TclArgs& args) {
  // Only the 1:1 view scrolls; the fitted picture keeps the canvas's view at its origin.
  if (_view == ViewMode::fit) return {to_int(args.at(0)), to_int(args.at(1))};
  return {to_int(_tk.call({_canvas, "canvasx", args.at(0)})), to_int(_tk.call({_canvas, "canvasy", args.at(1)}))};
}

void ViewerWindow::_on_pointer(const char* action, const TclArgs& args, const char* button) {
  const auto [x, y] = _canvas_point(args);
  auto point = scale_coords(_placement, _host_monitor_width, _host_monitor_height, x, y);
  // A drag that leaves the picture goes on along its edge.
  if (!point && !_held_buttons.empty()) {
    point = clamped_coords(_placement, _host_monitor_width, _host_monitor_height, x, y);
  }
  if (!point) return;
  _last_point = *point;
  boost::json::object record{{"action", action}, {"x", point->x}, {"y", point->y}};
  if (button != nullptr) record["button"] = button;
  _on_input(std::move(record));
}

void ViewerWindow::_on_mouse_scroll(const TclArgs& args) {
  const auto [x, y] = _canvas_point(args);
  const auto point = scale_coords(_placement, _host_monitor_width, _host_monitor_height, x, y);
  if (!point) return;
  _on_input(boost::json::object{
      {"action", "mouse_scroll"}, {"x", point->x}, {"y", point->y}, {"delta", wheel_notches(to_int(args.at(2)))}});
}

void ViewerWindow::_on_button_press(const char* button, const TclArgs& args, bool second_of_double) {
  _tk.call({"focus", _canvas});
  if (!_input2) {
    // The base records: a click per press, the second press of a double click as a double click;
    // the middle button is not sent.
    if (second_of_double) return _on_pointer("mouse_double_click", args, button);
    if (std::string_view(button) != "middle") _on_pointer("mouse_click", args, button);
    return;
  }
  const auto [x, y] = _canvas_point(args);
  const auto point = scale_coords(_placement, _host_monitor_width, _host_monitor_height, x, y);
  if (!point) return;
  if (std::find(_held_buttons.begin(), _held_buttons.end(), button) == _held_buttons.end()) _held_buttons.push_back(button);
  _last_point = *point;
  _on_input(boost::json::object{{"action", "mouse_down"}, {"x", point->x}, {"y", point->y}, {"button", button}});
}

void ViewerWindow::_on_button_release(const char* button, const TclArgs& args) {
  const auto held = std::find(_held_buttons.begin(), _held_buttons.end(), button);
  if (held == _held_buttons.end()) return;
  _held_buttons.erase(held);
  // Released outside the picture after a drag: at its nearest edge, so the host releases it too.
  const auto [x, y] = _canvas_point(args);
  _last_point = clamped_coords(_placement, _host_monitor_width, _host_monitor_height, x, y);
  _on_input(boost::json::object{
      {"action", "mouse_up"}, {"x", _last_point.x}, {"y", _last_point.y}, {"button", button}});
}

namespace {

TkKeyEvent key_event(const TclArgs& args) {
  const auto keysym = std::strtoul(args.at(3).c_str(), nullptr, 10);
  return {args.at(0), args.at(1), to_int(args.at(2)), static_cast<std::uint32_t>(keysym), key_modifiers(to_int(args.at(4)))};
}

}  // namespace

void ViewerWindow::_on_key_down(const TclArgs& args) {
  const TkKeyEvent event = platform_key_event(key_event(args), true);
  if (ViewerKeyboard::completes_release_combination(event)) {
    _grab_given_back = true;
    _update_grab();
  }
  _send(_keyboard.press(event));
}

void ViewerWindow::_on_key_up(const TclArgs& args) {
  _send(_keyboard.release(platform_key_event(key_event(args), false)));
}

void ViewerWindow::_on_focus(bool in, const TclArgs& args) {
  // Our own keyboard grab moves the focus with mode NotifyGrab/NotifyUngrab; it stays ours.
  if (args.at(0) == "NotifyGrab" || args.at(0) == "NotifyUngrab") return;
  _has_focus = in;
  if (in) {
    _grab_given_back = false;
  } else {
    _release_held_input();
  }
  _update_grab();
}

void ViewerWindow::_on_crossing(bool inside, const TclArgs& args) {
  // Into or out of the hint label, a child of the canvas: still over the canvas.
  if (args.at(0) == "NotifyInferior") return;
  _pointer_inside = inside;
  if (inside) _grab_given_back = false;
  _update_grab();
}

void ViewerWindow::_update_grab() {
  const bool wanted = _pointer_inside && _has_focus && !_grab_given_back && !_destroyed;
  if (wanted == _grabbed) return;
  if (wanted) {
    _grabbed = grab_keyboard(_tk, _canvas);
    if (!_grabbed) return;
  } else {
    release_keyboard(_tk, _canvas);
    _grabbed = false;
  }
  _show_keyboard_hint(_grabbed);
}

void ViewerWindow::_show_keyboard_hint(bool shown) {
  if (!_hint_timer.empty()) _tk.call({"after", "cancel", _hint_timer});
  _hint_timer.clear();
  _tk.call({"destroy", _keyboard_hint});
  if (!shown) return;
  // A child placed over the foot of the canvas, so that the picture keeps its size and the pointer
  // stays over the canvas; it goes away by itself.
  _tk.call({"label", _keyboard_hint, "-text", GRABBED_HINT, "-background", "#ffffe0", "-foreground", "black"});
  _tk.call({"place", _keyboard_hint, "-in", _canvas, "-relx", "0.5", "-rely", "1.0", "-anchor", "s"});
  _hint_timer = _tk.call({"after", GRABBED_HINT_MS, Tk::list({_hide_hint_command})});
}

void ViewerWindow::_release_held_input() {
  _send(_keyboard.release_all());
  for (const auto& button : std::exchange(_held_buttons, {})) {
    _on_input(boost::json::object{
        {"action", "mouse_up"}, {"x", _last_point.x}, {"y", _last_point.y}, {"button", button}});
  }
}

void ViewerWindow::_send(std::vector<boost::json::object> records) {
  for (auto& record : records) _on_input(std::move(record));
}

void ViewerWindow::set_input2(bool on) {
  _input2 = on;
  _keyboard.set_input2(on);
}

void ViewerWindow::send_ctrl_alt_del() {
  if (!_destroyed) _send(ctrl_alt_del_records());
}

void ViewerWindow::_handle_close() {
  _release_held_input();
  _on_close();
}

void ViewerWindow::show_monitor_selector(const std::vector<MonitorRecord>& monitors, int current,
                                         std::function<void(int)> on_select) {
  if (!_destroyed) _toolbar->show_monitors(monitors, current, std::move(on_select));
}

void ViewerWindow::_choose_view(ViewMode mode) {
  _view = mode;
  _toolbar->show_view(mode);
  if (mode == ViewMode::actual_size) {
    _tk.call({"pack", _xscroll, "-side", "bottom", "-fill", "x", "-before", _canvas});
    _tk.call({"pack", _yscroll, "-side", "right", "-fill", "y", "-before", _canvas});
  } else {
    _tk.call({"pack", "forget", _xscroll, _yscroll});
    _tk.call({_canvas, "configure", "-scrollregion", ""});
    _tk.call({_canvas, "xview", "moveto", 0});
    _tk.call({_canvas, "yview", "moveto", 0});
  }
  // The canvas may keep its size (full screen, or scroll bars that were there): drawn anew now.
  _draw_newest_frame();
}

void ViewerWindow::_toggle_full_screen() {
  _full_screen = !_full_screen;
  _toolbar->show_full_screen(_full_screen);
  _reveal_toolbar(!_full_screen);
  set_full_screen(_tk, _window, _full_screen);
  if (_full_screen) {
    _watch_top_edge();
    return;
  }
  _tk.call({"after", "cancel", _edge_timer});
  _fit_window_to_monitor();
}

void ViewerWindow::_reveal_toolbar(bool shown) {
  if (shown == (_tk.call({"winfo", "manager", _toolbar->path()}) == "pack")) return;
  if (!shown) {
    _tk.call({"pack", "forget", _toolbar->path()});
    return;
  }
  _tk.call({"pack", _toolbar->path(), "-side", "top", "-fill", "x", "-before",
            _view == ViewMode::actual_size ? _xscroll : _canvas});
}

void ViewerWindow::_watch_top_edge() {
  // Polled, not bound to pointer events: with the keyboard held, the canvas was seen to miss its
  // motion at the top edge after the bar had been hidden once.
  const int y = _window_info("pointery", _window) - _window_info("rooty", _window);
  const int x = _window_info("pointerx", _window) - _window_info("rootx", _window);
  const bool over_window = x >= 0 && x < _window_info("width", _window) && y >= 0;
  if (over_window && y == 0) _reveal_toolbar(true);
  if (!over_window || y > _toolbar->height()) _reveal_toolbar(false);
  _edge_timer = _tk.call({"after", EDGE_EVERY_MS, Tk::list({_edge_command})});
}

void ViewerWindow::_show_quality() {
  _toolbar->show_quality(quality_text(_meter.take(LinkMeter::Clock::now()), _round_trip));
  _quality_timer = _tk.call({"after", QUALITY_EVERY_MS, Tk::list({_quality_command})});
}

void ViewerWindow::show_round_trip(LinkMeter::Clock::duration round_trip) { _round_trip = round_trip; }

void ViewerWindow::show_overlay(const std::string& text) {
  if (_destroyed) return;
  // A child of the canvas, like the keyboard hint: the pointer over it is still over the picture.
  if (_tk.call({"winfo", "exists", _overlay}) != "1") {
    _tk.call({"label", _overlay, "-background", "#202036", "-foreground", "white", "-font", font(_tk, UI_FONT, 14),
              "-padx", 24, "-pady", 14});
    _tk.call({"place", _overlay, "-in", _canvas, "-relx", "0.5", "-rely", "0.5", "-anchor", "center"});
  }
  _tk.call({_overlay, "configure", "-text", text});
}

void ViewerWindow::hide_overlay() {
  if (!_destroyed) _tk.call({"destroy", _overlay});
}

void ViewerWindow::show_verification(const std::optional<std::string>& code) {
  if (!_destroyed) _toolbar->show_verification(verification_text(code));
}

void ViewerWindow::set_partner_id(const std::string& partner_id) {
  if (_destroyed) return;
  _tk.call({"wm", "title", _window, "ZUVA Remote – " + partner_id});
}

void ViewerWindow::destroy() {
  if (_destroyed) return;
  _release_held_input();
  if (_grabbed) release_keyboard(_tk, _canvas);
  if (!_hint_timer.empty()) _tk.call({"after", "cancel", _hint_timer});
  _tk.call({"after", "cancel", _quality_timer});
  _tk.call({"after", "cancel", _edge_timer});
  _destroyed = true;
  _toolbar.reset();
  _tk.call({"destroy", _window});
  _picture.reset();
  for (const auto& command : _commands) _tk.remove_command(command);
  _commands.clear();
}

}  // namespace zuva
