// The viewer's slim bar above the picture: the view (fit, 1:1, full screen), the host's monitors
// with the current one pressed, Ctrl+Alt+Del, the live quality, the session's code and "Prekini vezu". No control takes
// the keyboard focus, so Tab, Space and Return stay the host's keys. GUI thread only; the actions
// must stay callable as long as the bar lives, and the Tk object must outlive it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/gui/tk.hpp"
#include "client/gui/viewer_geometry.hpp"
#include "shared/monitor.hpp"

namespace zuva {

struct ToolbarActions {
  std::function<void(ViewMode)> choose_view;
  std::function<void()> toggle_full_screen;
  std::function<void()> ctrl_alt_del;
  std::function<void()> end_session;
};

class ViewerToolbar {
 public:
  // Builds the bar as `path` (a frame the caller lays out), fit chosen, no monitors yet.
  ViewerToolbar(Tk& tk, std::string path, ToolbarActions actions);
  ~ViewerToolbar();
  ViewerToolbar(const ViewerToolbar&) = delete;
  ViewerToolbar& operator=(const ViewerToolbar&) = delete;

  const std::string& path() const { return _path; }
  // The height the bar asks for (its buttons'), laid out or not.
  int height();
  // Replaces the monitor buttons with one per monitor, `current` pressed; a click presses it and
  // calls on_select with its index. No buttons for fewer than two monitors: there is no choice.
  void show_monitors(const std::vector<MonitorRecord>& monitors, int current, std::function<void(int)> on_select);
  // Which buttons show pressed.
  void show_view(ViewMode mode);
  void show_full_screen(bool on);
  void show_quality(const std::string& text);
  // The session's code, or that it is not end-to-end encrypted, beside the quality.
  void show_verification(const std::string& text);

 private:
  std::string _button(const std::string& name, const char* text, TclCallback action);
  std::string _toggle(const std::string& button, const char* type, const std::string& text,
                      const std::string& variable, const std::string& value, TclCallback action,
                      std::vector<std::string>& commands);
  std::string _variable(const char* name) const;
  void _clear_monitors();

  Tk& _tk;
  const std::string _path;
  const ToolbarActions _actions;
  const std::string _variables;  // prefix of this bar's Tcl variables
  std::string _monitors;
  std::string _quality;
  std::string _verification;
  std::vector<std::string> _commands;
  std::vector<std::string> _monitor_commands;
};

}  // namespace zuva
