/*
 * Runs the program's main window in two phases: an animated welcome screen, then the panel with
 * the own ID, the connect controls and a status line. The constructor starts a chain of Tk timers
 * that ends in _transition_to_main, which builds the panel and applies what arrived in the
 * meantime. Until then set_id, set_status and show_error hold their value, each taking an empty
 * widget path as the sign that the panel does not exist yet. Button presses go out through the two
 * callbacks given to the constructor.
 */
#include "client/gui/main_window.hpp"

#include <utility>

#include "client/gui/fonts.hpp"
#include "client/gui/logo.hpp"
#include "client/gui/theme.hpp"
#include "client/gui/window_icon.hpp"
#include "client/gui/window_placement.hpp"

namespace zuva {
namespace {

constexpr int WINDOW_SIZE = 500;
constexpr int WELCOME_STEPS = 6;  // the step that shows the main panel
constexpr int WELCOME_LOGO_SIZE = 120;
constexpr int HEADER_LOGO_SIZE = 40;
constexpr const char* TITLE = "ZUVA Remote";
constexpr const char* WELCOME_BACKGROUND = PANEL_BACKGROUND;
constexpr const char* CONNECTING = "Povezivanje";
constexpr const char* ID_VARIABLE = "::zuva::own_id";

}  // namespace

MainWindow::MainWindow(std::function<void(std::string)> on_connect, std::function<void()> on_disconnect,
                       MainWindowSettings settings)
    : _settings(settings), _on_connect(std::move(on_connect)), _on_disconnect(std::move(on_disconnect)) {
  // Both timer commands are registered once and reused for each tick; they must exist before
  // _animate_welcome(0) below schedules the first one. The step number travels through Tcl as
  // text.
  _welcome_command = _tk.add_command([this](const TclArgs& args) { _animate_welcome(std::stoi(args.at(0))); });
  _dots_command = _tk.add_command([this](const TclArgs&) { _animate_dots(); });

  use_theme(_tk);
  _tk.call({_root, "configure", "-background", PANEL_BACKGROUND});
  _tk.call({"wm", "title", _root, TITLE});
  _tk.call({"wm", "minsize", _root, WINDOW_SIZE, WINDOW_SIZE});
  set_window_area(_tk, _root, centred_on_primary(_tk, WINDOW_SIZE, WINDOW_SIZE));
  set_window_icon(_tk, _root);

  _build_welcome();
  _animate_welcome(0);
}

// The timer commands capture `this`, so no tick may stay pending. An ID is non-empty only while
// its timer waits, because each handler clears its own on entry.
MainWindow::~MainWindow() {
  for (const auto* timer : {&_welcome_timer, &_dots_timer}) {
    if (!timer->empty()) _tk.call({"after", "cancel", *timer});
  }
}

void MainWindow::run() { _tk.run_loop(); }

void MainWindow::schedule(std::function<void()> callback) { _tk.post(std::move(callback)); }

// Returns Tk's timer ID, which the caller must store for the destructor to cancel.
std::string MainWindow::_after(std::chrono::milliseconds delay, const std::string& command) {
  return _tk.call({"after", static_cast<long>(delay.count()), command});
}

void MainWindow::_build_welcome() {
  _welcome_frame = ".welcome";
  _tk.call({"frame", _welcome_frame, "-background", WELCOME_BACKGROUND});
  _tk.call({"place", _welcome_frame, "-x", 0, "-y", 0, "-relwidth", 1, "-relheight", 1});

  _logo_img = load_logo(_tk, WELCOME_LOGO_SIZE);
  if (_logo_img) {
    const std::string logo = _welcome_frame + ".logo";
    _tk.call({"label", logo, "-image", *_logo_img, "-background", WELCOME_BACKGROUND});
    _tk.call({"pack", logo, "-pady", Tk::list({120, 20})});
  }

  const std::string title = _welcome_frame + ".title";
  _tk.call({"label", title, "-text", TITLE, "-font", font(_tk, UI_FONT, 32, true), "-foreground", ACCENT,
            "-background", WELCOME_BACKGROUND});
  _tk.call({"pack", title, "-pady", Tk::list({0, 10})});

  _subtitle = _welcome_frame + ".subtitle";
  _tk.call({"label", _subtitle, "-text", "Dobro došli", "-font", font(_tk, UI_FONT, 14), "-foreground", "#888888",
            "-background", WELCOME_BACKGROUND});
  _tk.call({"pack", _subtitle, "-pady", Tk::list({0, 30})});

  _welcome_dots = _welcome_frame + ".dots";
  _tk.call({"label", _welcome_dots, "-text", "", "-font", font(_tk, UI_FONT, 18), "-foreground", ACCENT,
            "-background", WELCOME_BACKGROUND});
  _tk.call({"pack", _welcome_dots});
}

// Steps 0 to 5 each draw the dots and schedule the next step; step 6 switches to the panel, after
// six delays in all. The dots run 1, 2, 3, 1, 2, 3 by step % 3 + 1.
void MainWindow::_animate_welcome(int step) {
  _welcome_timer.clear();
  if (_welcome_done) return;
  _tk.call({_welcome_dots, "configure", "-text", std::string(static_cast<std::size_t>(step % 3 + 1), '.')});
  if (step >= WELCOME_STEPS) {
    _transition_to_main();
    return;
  }
  // Built as a list, so that Tcl sees the command and its argument as two words when the timer
  // fires.
  _welcome_timer = _after(_settings.welcome_step, Tk::list({_welcome_command, step + 1}));
}

void MainWindow::_transition_to_main() {
  _welcome_done = true;
  _tk.call({"destroy", _welcome_frame});
  // load_logo leaves the photo to its caller; it goes once the label that showed it is destroyed.
  if (_logo_img) {
    _tk.call({"image", "delete", *_logo_img});
    _logo_img.reset();
  }
  // Has to come before the held values are applied: it sets the widget paths, without which the
  // setters would only queue them again.
  _build_ui();
  _start_connecting_animation();
  // Order matters: a held status replaces the "connected" text that a held ID brings.
  const auto id = std::exchange(_queued_id, std::nullopt);
  // Only the latest value of each kind was held, since a later call overwrites an earlier one.
  const auto status = std::exchange(_queued_status, std::nullopt);
  const auto error = std::exchange(_queued_error, std::nullopt);
  if (id && !id->empty()) set_id(*id);
  if (status && !status->empty()) set_status(*status);
  // Comes last because its message box waits for the user, and its text is then the one left in
  // the status line.
  if (error && !error->empty()) show_error(*error);
}

// Builds the panel from top to bottom: header, ID box, connect box, status row. The paths it
// stores in members are what the setters and handlers use later, and a non-empty path also tells
// them that the panel is there.
void MainWindow::_build_ui() {
  const std::string panel = ".panel";
  _tk.call({"ttk::frame", panel, "-padding", 30});
  _tk.call({"pack", panel, "-fill", "both", "-expand", 1});

  const std::string header = panel + ".header";
  _tk.call({"ttk::frame", header});
  _tk.call({"pack", header, "-fill", "x", "-pady", Tk::list({0, 20})});
  _header_logo = load_logo(_tk, HEADER_LOGO_SIZE);
  if (_header_logo) {
    const std::string logo = header + ".logo";
    _tk.call({"label", logo, "-image", *_header_logo, "-background", PANEL_BACKGROUND});
    _tk.call({"pack", logo, "-side", "left", "-padx", Tk::list({0, 10})});
  }
  const std::string title = header + ".title";
  _tk.call({"ttk::label", title, "-text", TITLE, "-font", font(_tk, UI_FONT, 18, true)});
  _tk.call({"pack", title, "-side", "left"});

  const std::string id_box = panel + ".id_box";
  _tk.call({"ttk::labelframe", id_box, "-text", "Vaš ID", "-padding", 15});
  _tk.call({"pack", id_box, "-fill", "x", "-pady", Tk::list({0, 20})});
  // A read-only entry that looks like a label, so that the ID can be selected; under it, its copy button.
  _id_label = id_box + ".id";
  // Tcl refuses to set a variable in a namespace that does not exist; evaluating an empty script
  // creates it.
  _tk.call({"namespace", "eval", "::zuva", ""});
  // A read-only entry still follows its variable, so the ID and the waiting text are changed
  // through the variable alone, never through the widget.
  _tk.call({"set", ID_VARIABLE, CONNECTING});
  _tk.call({"ttk::entry", _id_label, "-style", SELECTABLE_TEXT_STYLE, "-textvariable", ID_VARIABLE, "-state",
            "readonly", "-font", font(_tk, MONOSPACE_FONT, 28, true), "-justify", "center", "-takefocus", 0});
  _tk.call({"pack", _id_label, "-fill", "x"});
  _copy_btn = id_box + ".copy";
  // Tab keeps going round the connect controls alone; the ID is copied with the mouse.
  _tk.call({"ttk::button", _copy_btn, "-text", "Kopiraj", "-state", "disabled", "-takefocus", 0, "-command",
            _tk.add_command([this](const TclArgs&) { _copy_id(); })});
  _tk.call({"pack", _copy_btn, "-pady", Tk::list({8, 0})});

  const std::string connect_box = panel + ".connect_box";
  _tk.call({"ttk::labelframe", connect_box, "-text", "Poveži se na", "-padding", 15});
  _tk.call({"pack", connect_box, "-fill", "x", "-pady", Tk::list({0, 20})});
  _target_entry = connect_box + ".target";
  _tk.call({"ttk::entry", _target_entry, "-font", font(_tk, MONOSPACE_FONT, 18), "-justify", "center"});
  _tk.call({"pack", _target_entry, "-fill", "x", "-pady", Tk::list({0, 12})});
  const std::string connect_command = _tk.add_command([this](const TclArgs&) { _handle_connect(); });
  // Return bypasses the button, so the button's disabled state is checked here; otherwise the key
  // could start a second connection during a session. _connect_btn is assigned further down, but
  // the callback reads it only when the key is pressed.
  _tk.call({"bind", _target_entry, "<Return>", _tk.add_command([this](const TclArgs&) {
              if (_tk.call({_connect_btn, "instate", "disabled"}) != "1") _handle_connect();
            })});
  const std::string buttons = connect_box + ".buttons";
  _tk.call({"ttk::frame", buttons});
  _tk.call({"pack", buttons});
  _connect_btn = buttons + ".connect";
  _tk.call({"ttk::button", _connect_btn, "-text", "Poveži se", "-command", connect_command});
  _tk.call({"pack", _connect_btn, "-side", "left", "-padx", 8});
  _disconnect_btn = buttons + ".disconnect";
  // Disabled until set_session_active(true) swaps the states of the two buttons.
  _tk.call({"ttk::button", _disconnect_btn, "-text", "Prekini vezu", "-state", "disabled", "-command",
            _tk.add_command([this](const TclArgs&) { _handle_disconnect(); })});
  _tk.call({"pack", _disconnect_btn, "-side", "left", "-padx", 8});

  const std::string status_row = panel + ".status_row";
  _tk.call({"ttk::frame", status_row});
  _tk.call({"pack", status_row, "-fill", "x", "-pady", Tk::list({10, 0})});
  _status_label = status_row + ".status";
  _tk.call({"ttk::label", _status_label, "-text", "Povezivanje na server...", "-font", font(_tk, UI_FONT, 10),
            "-foreground", STATUS_WAITING});
  _tk.call({"pack", _status_label});
}

void MainWindow::_start_connecting_animation() {
  _connecting_animation = true;
  _animate_dots();
}

// Goes through 0 to 3 dots and round again: after 3, (3 + 1) % 4 is 0. It stops by flag: once
// set_id has cleared _connecting_animation, the tick still pending returns without touching the
// text or scheduling another.
void MainWindow::_animate_dots() {
  _dots_timer.clear();
  if (!_connecting_animation) return;
  _dot_count = (_dot_count + 1) % 4;
  _tk.call({"set", ID_VARIABLE, CONNECTING + std::string(static_cast<std::size_t>(_dot_count), '.')});
  _dots_timer = _after(_settings.dots_step, _dots_command);
}

void MainWindow::set_id(const std::string& id) {
  if (_id_label.empty()) {
    _queued_id = id;
    return;
  }
  // Without this the next tick would write the waiting text over the ID.
  _connecting_animation = false;
  _tk.call({"set", ID_VARIABLE, id});
  // An empty ID leaves nothing to copy.
  _tk.call({_copy_btn, "configure", "-state", id.empty() ? "disabled" : "normal"});
  _tk.call({_status_label, "configure", "-text", "Povezan na server", "-foreground", STATUS_GOOD});
}

void MainWindow::set_status(const std::string& text) {
  if (_status_label.empty()) {
    _queued_status = text;
    return;
  }
  // Also resets the colour, so the green of a session or the red of an error does not outlast its
  // text.
  _tk.call({_status_label, "configure", "-text", text, "-foreground", STATUS_NEUTRAL});
}

// Locks the target and the connect button during a session and frees them after it. A call made
// before the panel exists has no effect and is not held for later.
void MainWindow::set_session_active(bool active) {
  if (_connect_btn.empty()) return;
  const char* connect_state = active ? "disabled" : "normal";
  _tk.call({_connect_btn, "configure", "-state", connect_state});
  _tk.call({_target_entry, "configure", "-state", connect_state});
  _tk.call({_disconnect_btn, "configure", "-state", active ? "normal" : "disabled"});
  // Changes the colour only; the text stays as set_status left it. Ending a session leaves the
  // colour alone.
  if (active) _tk.call({_status_label, "configure", "-foreground", STATUS_GOOD});
}

void MainWindow::show_error(const std::string& message) {
  if (_status_label.empty()) {
    _queued_error = message;
    return;
  }
  // Blocks until the user answers, but Tk goes on handling events, so other callbacks can run
  // before the next line.
  _tk.call({"tk_messageBox", "-icon", "error", "-title", "Greška", "-message", message, "-parent", _root});
  // The window may have been closed while the box was open.
  if (_tk.call({"winfo", "exists", _status_label}) != "1") return;
  _tk.call({_status_label, "configure", "-text", message, "-foreground", STATUS_BAD});
}

void MainWindow::_handle_connect() {
  const std::string target = _tk.call({"string", "trim", _tk.call({_target_entry, "get"})});
  // An entry that is empty or holds only blanks is ignored without a message.
  if (target.empty()) return;
  _on_connect(target);
}

void MainWindow::_handle_disconnect() { _on_disconnect(); }

// Reads the ID from the variable behind the entry, so no selection is needed. The button is
// enabled only by set_id with a non-empty ID, which keeps the waiting text off the clipboard.
void MainWindow::_copy_id() {
  // The ID is one word of its own, after "--", whatever it looks like.
  _tk.call({"clipboard", "clear", "-displayof", _root});
  // `set` with a name and no value returns the variable's content.
  _tk.call({"clipboard", "append", "-displayof", _root, "--", _tk.call({"set", ID_VARIABLE})});
}

}  // namespace zuva
