/*
 * Asks a yes/no question in a modal Tk window and funnels the buttons, Escape, the close button,
 * the timeout and `cancel` into `_finish`, which keeps the first answer and destroys the window.
 * Tk reaches the object through Tcl commands that capture `this`, so these must not outlive it.
 * `wait` watches only for the window's destruction and then reads the stored answer; a window
 * destroyed along with its parent never passes through `_finish` and leaves the initial refusal in
 * place.
 */
#include "client/gui/permission_dialog.hpp"

#include "client/gui/capture_exclusion.hpp"

#include "client/gui/theme.hpp"
#include "client/gui/verification_text.hpp"
#include "client/gui/window_icon.hpp"
#include "client/gui/window_placement.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

constexpr int DIALOG_WIDTH = 350;
constexpr int DIALOG_HEIGHT = 175;

// Tk's root path is itself a dot, so plain joining would give "..permission1"; "." gives
// ".permission1" and ".a" gives ".a.permission1".
std::string child_path(const std::string& parent, const std::string& name) {
  return parent == "." ? "." + name : parent + "." + name;
}

}  // namespace

PermissionDialog::PermissionDialog(Tk& tk, const std::string& parent, const std::string& viewer_id,
                                   PermissionDialogSettings settings, const std::optional<std::string>& code)
    : _tk(tk) {
  // Counts over all dialogs, so a second one under the same parent gets a path of its own.
  // Unlocked, as only the GUI thread comes here.
  static unsigned long next_dialog = 0;
  _dialog = child_path(parent, "permission" + std::to_string(++next_dialog));
  _accept_command = _tk.add_command([this](const TclArgs&) { _finish(PermissionAnswer::accepted); });
  _reject_command = _tk.add_command([this](const TclArgs&) { _finish(PermissionAnswer::refused); });
  _guard_command = _tk.add_command([this](const TclArgs&) { _end_guard(); });
  _timeout_command = _tk.add_command([this](const TclArgs&) {
    // This timer has just fired, so its id is spent and `_finish` must not try to cancel it.
    _timeout_timer.clear();
    // A dialog that went with its parent window ended as refused.
    if (_tk.call({"winfo", "exists", _dialog}) == "1") _finish(PermissionAnswer::timed_out);
  });

  _tk.call({"toplevel", _dialog});
  _tk.call({"wm", "title", _dialog, "Zahtev za konekciju"});
  set_window_icon(_tk, _dialog);
  _tk.call({"wm", "resizable", _dialog, 0, 0});
  // Over every other window, as the host bar: the question must not hide behind what it is about.
  _tk.call({"wm", "attributes", _dialog, "-topmost", 1});
  // Replaces Tk's default of simply destroying the window, so that closing it also records the
  // answer and cancels the timers.
  _tk.call({"wm", "protocol", _dialog, "WM_DELETE_WINDOW", _reject_command});
  _tk.call({"bind", _dialog, "<Escape>", _reject_command});
  set_window_area(_tk, _dialog, centred_beside(_tk, parent, DIALOG_WIDTH, DIALOG_HEIGHT));

  const std::string frame = _dialog + ".frame";
  _tk.call({"ttk::frame", frame, "-style", DIALOG_FRAME_STYLE, "-padding", 20});
  _tk.call({"pack", frame, "-fill", "both", "-expand", 1});
  const std::string message = frame + ".message";
  _tk.call({"ttk::label", message, "-text", "Korisnik " + viewer_id + " želi da se poveže.\nDozvoliti pristup?"});
  _tk.call({"pack", message, "-pady", Tk::list({0, 8})});
  const std::string verification = frame + ".verification";
  _tk.call({"ttk::label", verification, "-text", verification_text(code)});
  _tk.call({"pack", verification, "-pady", Tk::list({0, 12})});
  const std::string buttons = frame + ".buttons";
  _tk.call({"ttk::frame", buttons});
  _tk.call({"pack", buttons});
  _accept_button = buttons + ".accept";
  _reject_button = buttons + ".reject";
  _tk.call({"ttk::button", _accept_button, "-text", "Prihvati", "-command", _accept_command});
  _tk.call({"ttk::button", _reject_button, "-text", "Odbij", "-command", _reject_command});
  for (const auto* button : {&_accept_button, &_reject_button}) {
    _tk.call({*button, "state", "disabled"});
    _tk.call({"pack", *button, "-side", "left", "-padx", 5});
  }
  // Keys typed on after the dialog appeared land on the refusing button, never on "Prihvati".
  _tk.call({"focus", _reject_button});

  // A local grab needs a viewable window; on a slow display the window may not be mapped yet.
  try {
    _tk.call({"grab", "set", _dialog});
  } catch (const std::exception&) {
    _tk.call({"tkwait", "visibility", _dialog});
    _tk.call({"grab", "set", _dialog});
  }
  // Viewable by now: a session already running (the dialog of a second request) never shows it.
  keep_out_of_capture(_tk, _dialog);
  // Counted from here, when the window is on the screen.
  _guard_timer = _after(settings.guard, _guard_command);
  // Both timers start together: with the defaults the buttons work from second 1 to second 60.
  _timeout_timer = _after(settings.timeout, _timeout_command);
}

PermissionDialog::~PermissionDialog() {
  try {
    // Passing the current answer leaves an undecided dialog refused. This comes before the
    // commands are removed, because the window and the pending timers still refer to them.
    _finish(_answer);
  } catch (const std::exception& e) {
    log_error("Permission dialog could not be closed: %s", e.what());
  }
  for (const auto* command : {&_accept_command, &_reject_command, &_guard_command, &_timeout_command}) {
    _tk.remove_command(*command);
  }
}

std::string PermissionDialog::_after(std::chrono::milliseconds delay, const std::string& command) {
  return _tk.call({"after", static_cast<long>(delay.count()), command});
}

void PermissionDialog::_end_guard() {
  _guard_timer.clear();
  // The window can go with its parent while this timer is still pending; the button calls below
  // would then fail.
  if (_tk.call({"winfo", "exists", _dialog}) != "1") return;
  for (const auto* button : {&_accept_button, &_reject_button}) _tk.call({*button, "state", "!disabled"});
}

void PermissionDialog::cancel() { _finish(PermissionAnswer::withdrawn); }

void PermissionDialog::_finish(PermissionAnswer answer) {
  if (_ended) return;
  // Set before any Tk call, so a later or nested call changes nothing: `cancel` after a click on
  // "Prihvati" leaves the answer accepted. The answer is stored before the window goes, since its
  // destruction is what releases `wait`.
  _ended = true;
  _answer = answer;
  for (auto* timer : {&_guard_timer, &_timeout_timer}) {
    if (!timer->empty()) _tk.call({"after", "cancel", *timer});
    timer->clear();
  }
  if (_tk.call({"winfo", "exists", _dialog}) == "1") _tk.call({"destroy", _dialog});
}

bool PermissionDialog::wait() {
  // The dialog may have ended before the wait began, and `tkwait window` fails on a path that no
  // longer exists.
  if (_tk.call({"winfo", "exists", _dialog}) == "1") _tk.call({"tkwait", "window", _dialog});
  return accepted();
}

}  // namespace zuva
