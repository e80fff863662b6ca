/*
 * Builds a row of ttk controls in one frame and passes their clicks to the callbacks in
 * ToolbarActions. The pressed look of the toggles lives in global Tcl variables: a click changes
 * the variable through Tk, and the show_ methods for the view and full screen write the same
 * variable from C++. Each control's Tcl command is recorded when it is registered, those of the
 * monitor buttons in a list of their own, because these buttons are replaced while the bar lives.
 * Widgets are destroyed before their commands are removed, so no live button names a missing
 * command.
 */
#include "client/gui/viewer_toolbar.hpp"

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>

#include "client/gui/theme.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

constexpr const char* FIT = "fit";
constexpr const char* ACTUAL_SIZE = "actual";
constexpr int PADDING_X = 4;
constexpr int PADDING_Y = 2;

// The counter gives each bar its own prefix, so two open viewers do not press each other's
// buttons. The leading :: makes the names global.
std::string fresh_variables() {
  static unsigned long bars = 0;
  return "::zuva_viewer_toolbar" + std::to_string(++bars);
}

}  // namespace

ViewerToolbar::ViewerToolbar(Tk& tk, std::string path, ToolbarActions actions)
    : _tk(tk), _path(std::move(path)), _actions(std::move(actions)), _variables(fresh_variables()) {
  use_theme(_tk);
  _tk.call({"ttk::frame", _path, "-style", TOOL_FRAME_STYLE, "-padding", Tk::list({PADDING_X, PADDING_Y})});
  // Set before the toggles exist, so that they come up with fit pressed and full screen off.
  _tk.call({"set", _variable("view"), FIT});
  _tk.call({"set", _variable("full_screen"), 0});
  // Makes the callback for one view. It holds `this`, as the other callbacks here do, so the
  // commands must be gone before the bar is.
  const auto view = [this](ViewMode mode) { return [this, mode](const TclArgs&) { _actions.choose_view(mode); }; };
  // Packed first, kept first when the window is narrower than the bar: the way out, then the views.
  _tk.call({"pack", _button(".end", "Prekini vezu", [this](const TclArgs&) { _actions.end_session(); }), "-side",
            "right"});
  _tk.call({"pack",
            _toggle(_path + ".fit", "ttk::radiobutton", "Prilagodi", _variable("view"), FIT, view(ViewMode::fit),
                    _commands),
            _toggle(_path + ".actual", "ttk::radiobutton", "1:1", _variable("view"), ACTUAL_SIZE,
                    view(ViewMode::actual_size), _commands),
            _toggle(_path + ".full", "ttk::checkbutton", "Ceo ekran", _variable("full_screen"), "",
                    [this](const TclArgs&) { _actions.toggle_full_screen(); }, _commands),
            "-side", "left", "-padx", Tk::list({0, 2})});
  // An empty frame holds the place between the full screen toggle and Ctrl+Alt+Del, so monitor
  // buttons added later still land there.
  _monitors = _path + ".monitors";
  _tk.call({"ttk::frame", _monitors, "-style", TOOL_FRAME_STYLE});
  _tk.call({"pack", _monitors, "-side", "left", "-padx", Tk::list({10, 0})});
  _tk.call({"pack", _button(".ctrl_alt_del", "Ctrl+Alt+Del", [this](const TclArgs&) { _actions.ctrl_alt_del(); }),
            "-side", "left", "-padx", Tk::list({10, 0})});
  // Kept before the quality: the code the users compare to know that no relay reads along.
  _verification = _path + ".verification";
  _tk.call({"ttk::label", _verification, "-style", TOOL_TEXT_STYLE, "-takefocus", 0});
  _tk.call({"pack", _verification, "-side", "right", "-padx", Tk::list({10, 0})});
  _quality = _path + ".quality";
  _tk.call({"ttk::label", _quality, "-style", TOOL_TEXT_STYLE, "-takefocus", 0});
  _tk.call({"pack", _quality, "-side", "right", "-padx", 10});
}

ViewerToolbar::~ViewerToolbar() {
  try {
    _clear_monitors();
    // The frame may already have gone with its parent window.
    if (_tk.call({"winfo", "exists", _path}) == "1") _tk.call({"destroy", _path});
    // The monitor variable does not exist until show_monitors has run, hence -nocomplain.
    for (const char* name : {"view", "full_screen", "monitor"}) _tk.call({"unset", "-nocomplain", _variable(name)});
  } catch (const std::exception& e) {
    log_error("Viewer toolbar could not be destroyed: %s", e.what());
  }
  // Outside the try block, so these commands are removed even when a Tcl call above has failed.
  for (const auto& command : _commands) _tk.remove_command(command);
}

int ViewerToolbar::height() {
  // The frame learns its children's size from pack at idle time; the buttons know theirs already.
  int tallest = 0;
  for (const char* control : {".fit", ".ctrl_alt_del", ".quality"}) {
    tallest = std::max(tallest, std::stoi(_tk.call({"winfo", "reqheight", _path + control})));
  }
  // The frame's padding counts above and below: controls asking for 24, 26 and 17 pixels give 26 +
  // 2 * 2 = 30.
  return tallest + 2 * PADDING_Y;
}

std::string ViewerToolbar::_variable(const char* name) const { return _variables + "_" + name; }

std::string ViewerToolbar::_button(const std::string& name, const char* text, TclCallback action) {
  const std::string button = _path + name;
  _commands.push_back(_tk.add_command(std::move(action)));
  _tk.call({"ttk::button", button, "-text", text, "-style", TOOL_BUTTON_STYLE, "-command", _commands.back(),
            "-takefocus", 0});
  return button;
}

// A radio button (with a value) or check button (without) that shows pressed while its variable
// says so; its command is kept in `commands`.
std::string ViewerToolbar::_toggle(const std::string& button, const char* type, const std::string& text,
                                   const std::string& variable, const std::string& value, TclCallback action,
                                   std::vector<std::string>& commands) {
  commands.push_back(_tk.add_command(std::move(action)));
  std::vector<std::string> words{type,     button,          "-text",     text,
                                 "-style", TOOL_TOGGLE_STYLE, "-variable", variable,
                                 "-command", commands.back(), "-takefocus", "0"};
  // A check button gets no -value and keeps Tk's default 0 and 1, the values show_full_screen
  // writes.
  if (!value.empty()) words.insert(words.end(), {"-value", value});
  _tk.call(words);
  return button;
}

void ViewerToolbar::_clear_monitors() {
  if (_tk.call({"winfo", "exists", _monitors}) == "1") {
    // Splitting at white space relies on widget paths that hold no spaces.
    std::istringstream children(_tk.call({"winfo", "children", _monitors}));
    for (std::string child; children >> child;) _tk.call({"destroy", child});
  }
  for (const auto& command : _monitor_commands) _tk.remove_command(command);
  _monitor_commands.clear();
}

void ViewerToolbar::show_monitors(const std::vector<MonitorRecord>& monitors, int current,
                                  std::function<void(int)> on_select) {
  _clear_monitors();
  _tk.call({"set", _variable("monitor"), current});
  // Checked after clearing, so going from two monitors to one also removes the old buttons.
  if (monitors.size() < 2) return;
  auto shared_select = std::make_shared<std::function<void(int)>>(std::move(on_select));
  int number = 0;
  for (const auto& monitor : monitors) {
    // Paths are numbered from 1 by position, while the label, value and callback use the monitor's
    // own index: a first monitor with index 0 is .monitor1, labelled "Monitor 0".
    const std::string button = _monitors + ".monitor" + std::to_string(++number);
    _toggle(button, "ttk::radiobutton", "Monitor " + std::to_string(monitor.index), _variable("monitor"),
            std::to_string(monitor.index),
            [shared_select, index = monitor.index](const TclArgs&) { (*shared_select)(index); }, _monitor_commands);
    _tk.call({"pack", button, "-side", "left", "-padx", Tk::list({0, 2})});
  }
}

void ViewerToolbar::show_view(ViewMode mode) {
  // Setting the variable moves the pressed look without running a button's command, so choose_view
  // can call this without being called again.
  _tk.call({"set", _variable("view"), mode == ViewMode::fit ? FIT : ACTUAL_SIZE});
}

void ViewerToolbar::show_full_screen(bool on) { _tk.call({"set", _variable("full_screen"), on ? 1 : 0}); }

void ViewerToolbar::show_quality(const std::string& text) { _tk.call({_quality, "configure", "-text", text}); }

void ViewerToolbar::show_verification(const std::string& text) {
  _tk.call({_verification, "configure", "-text", text});
}

}  // namespace zuva
