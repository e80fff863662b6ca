#include "client/gui/permission_dialog.hpp"

#include "client/gui/window_icon.hpp"
#include "client/gui/wm_geometry.hpp"


namespace zuva {
namespace {

constexpr int DIALOG_WIDTH = 350;
constexpr int DIALOG_HEIGHT = 150;

std::string child_path(const std::string& parent, const std::string& name) {
  return parent == "." ? "." + name : parent + "." + name;
}

}  // namespace

PermissionDialog::PermissionDialog(Tk& tk, const std::string& parent, const std::string& viewer_id) : _tk(tk) {
  static unsigned long next_dialog = 0;
  _dialog = child_path(parent, "permission" + std::to_string(++next_dialog));
  _accept_command = _tk.add_command([this](const TclArgs&) { _on_accept(); });
  _reject_command = _tk.add_command([this](const TclArgs&) { _on_reject(); });

  _tk.call({"toplevel", _dialog});
  _tk.call({"wm", "title", _dialog, "Zahtev za konekciju"});
  set_window_icon(_tk, _dialog);
  _tk.call({"wm", "resizable", _dialog, 0, 0});
  _tk.call({"wm", "protocol", _dialog, "WM_DELETE_WINDOW", _reject_command});
  const int screen_width = std::stoi(_tk.call({"winfo", "screenwidth", _dialog}));
  const int screen_height = std::stoi(_tk.call({"winfo", "screenheight", _dialog}));
  const int x = (screen_width - DIALOG_WIDTH) / 2;
  const int y = (screen_height - DIALOG_HEIGHT) / 2;
  _tk.call({"wm", "geometry", _dialog, wm_geometry(DIALOG_WIDTH, DIALOG_HEIGHT, x, y)});

  const std::string frame = _dialog + ".frame";
  _tk.call({"ttk::frame", frame, "-padding", 20});
  _tk.call({"pack", frame, "-fill", "both", "-expand", 1});
  const std::string message = frame + ".message";
  _tk.call({"ttk::label", message, "-text", "Korisnik " + viewer_id + " želi da se poveže.\nDozvoliti pristup?"});
  _tk.call({"pack", message, "-pady", Tk::list({0, 15})});
  const std::string buttons = frame + ".buttons";
  _tk.call({"ttk::frame", buttons});
  _tk.call({"pack", buttons});
  _tk.call({"ttk::button", buttons + ".accept", "-text", "Prihvati", "-command", _accept_command});
  _tk.call({"ttk::button", buttons + ".reject", "-text", "Odbij", "-command", _reject_command});
  _tk.call({"pack", buttons + ".accept", "-side", "left", "-padx", 5});
  _tk.call({"pack", buttons + ".reject", "-side", "left", "-padx", 5});

  // A local grab needs a viewable window; on a slow display the window may not be mapped yet.
  try {
    _tk.call({"grab", "set", _dialog});
  } catch (const std::exception&) {
    _tk.call({"tkwait", "visibility", _dialog});
    _tk.call({"grab", "set", _dialog});
  }
}

PermissionDialog::~PermissionDialog() {
  _tk.remove_command(_accept_command);
  _tk.remove_command(_reject_command);
}

void PermissionDialog::_on_accept() {
  _result = true;
  _tk.call({"destroy", _dialog});
}

void PermissionDialog::_on_reject() {
  _result = false;
  _tk.call({"destroy", _dialog});
}

bool PermissionDialog::wait() {
  if (_tk.call({"winfo", "exists", _dialog}) == "1") _tk.call({"tkwait", "window", _dialog});
  return _result;
}

}  // namespace zuva
