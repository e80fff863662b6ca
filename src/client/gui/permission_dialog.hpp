// The modal question to the host's user whether a viewer may connect. GUI thread only; the
// dialog's commands and timers live as long as the dialog object.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "client/gui/tk.hpp"

namespace zuva {

// How a dialog ended. `refused` also until it has ended.
enum class PermissionAnswer { accepted, refused, timed_out, withdrawn };

// Defaults are the product's timings; tests shrink them.
struct PermissionDialogSettings {
  // A new dialog's buttons take no click and no key this long, so that no request can take a
  // click or a key press meant for something else.
  std::chrono::milliseconds guard{1000};
  // Unanswered this long, the dialog refuses by itself.
  std::chrono::milliseconds timeout{60000};
};

class PermissionDialog {
 public:
  // Builds and shows the dialog as a child of `parent` (a Tk window path such as "."), centred
  // on the monitor that holds most of the parent's toplevel. Its buttons start disabled for the
  // guard time; Escape and the window's close button refuse at any time; Tab and Space work the
  // focused button ("Odbij" at first); no key accepts by itself. Under the question: the session's
  // code for the users to compare, or (without one) that it would not be end-to-end encrypted.
  PermissionDialog(Tk& tk, const std::string& parent, const std::string& viewer_id,
                   PermissionDialogSettings settings = {}, const std::optional<std::string>& code = std::nullopt);
  // Destroys the dialog if it is still open.
  ~PermissionDialog();
  PermissionDialog(const PermissionDialog&) = delete;
  PermissionDialog& operator=(const PermissionDialog&) = delete;

  // Runs the event loop nested until the dialog is destroyed; true only when the user accepted.
  bool wait();
  bool accepted() const { return _answer == PermissionAnswer::accepted; }
  PermissionAnswer answer() const { return _answer; }
  // Closes the dialog from outside (the request was withdrawn): its wait returns false and its
  // answer is `withdrawn`. Does nothing once the dialog has ended.
  void cancel();
  // The dialog's toplevel window path.
  const std::string& window() const { return _dialog; }

 private:
  void _end_guard();
  void _finish(PermissionAnswer answer);
  std::string _after(std::chrono::milliseconds delay, const std::string& command);

  Tk& _tk;
  PermissionAnswer _answer = PermissionAnswer::refused;
  bool _ended = false;
  std::string _dialog;
  std::string _accept_button;
  std::string _reject_button;
  std::string _accept_command;
  std::string _reject_command;
  std::string _guard_command;
  std::string _timeout_command;
  std::string _guard_timer;
  std::string _timeout_timer;
};

}  // namespace zuva
