// The modal question to the host's user whether a viewer may connect. GUI thread only; the
// dialog's commands live as long as the dialog object.
#pragma once

#include <string>

#include "client/gui/tk.hpp"

namespace zuva {

class PermissionDialog {
 public:
  // Builds and shows the dialog as a child of `parent` (a Tk window path such as ".").
  PermissionDialog(Tk& tk, const std::string& parent, const std::string& viewer_id);
  ~PermissionDialog();
  PermissionDialog(const PermissionDialog&) = delete;
  PermissionDialog& operator=(const PermissionDialog&) = delete;

  // Runs the event loop nested until the dialog is destroyed; returns the answer.
  bool wait();
  bool accepted() const { return _result; }
  // The dialog's toplevel window path.
  const std::string& window() const { return _dialog; }

 private:
  void _on_accept();
  void _on_reject();

  Tk& _tk;
  bool _result = false;
  std::string _dialog;
  std::string _accept_command;
  std::string _reject_command;
};

}  // namespace zuva
