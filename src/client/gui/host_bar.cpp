#include "client/gui/host_bar.hpp"

#include <utility>

#include "client/gui/capture_exclusion.hpp"
#include "client/gui/fonts.hpp"
#include "client/gui/theme.hpp"
#include "client/gui/window_placement.hpp"
#include "shared/log.hpp"

namespace zuva {

HostBar::HostBar(Tk& tk, std::function<void()> on_end)
    : _tk(tk), _on_end(std::move(on_end)), _window(tk.fresh_path(".hostbar")) {
  use_theme(_tk);
  _tk.call({"toplevel", _window});
  _tk.call({"wm", "withdraw", _window});
  // No frame and no window manager in between: nothing can move it, hide it or close it alone.
  _tk.call({"wm", "overrideredirect", _window, 1});
  _tk.call({"wm", "attributes", _window, "-topmost", 1});

  const std::string frame = _window + ".frame";
  _tk.call({"ttk::frame", frame, "-style", BAR_FRAME_STYLE, "-padding", Tk::list({14, 6})});
  _tk.call({"pack", frame, "-fill", "both", "-expand", 1});
  _text = frame + ".text";
  _tk.call({"ttk::label", _text, "-style", BAR_TEXT_STYLE, "-font", font(_tk, UI_FONT, 10, true)});
  _tk.call({"pack", _text, "-side", "left"});
  const std::string end = _tk.add_command([this](const TclArgs&) { _on_end(); });
  _commands.push_back(end);
  _tk.call({"ttk::button", frame + ".end", "-text", "Prekini", "-command", end, "-takefocus", 0});
  _tk.call({"pack", frame + ".end", "-side", "left", "-padx", Tk::list({14, 0})});

  // Whatever comes to cover the bar, the bar is raised above it again.
  const std::string visibility = _tk.add_command([this](const TclArgs& args) { _on_visibility(args); });
  _commands.push_back(visibility);
  _tk.call({"bind", _window, "<Visibility>", Tk::list({visibility}) + " %W %s"});
}

HostBar::~HostBar() {
  try {
    if (_tk.call({"winfo", "exists", _window}) == "1") _tk.call({"destroy", _window});
  } catch (const std::exception& e) {
    log_error("Host bar could not be destroyed: %s", e.what());
  }
  for (const auto& command : _commands) _tk.remove_command(command);
}

ScreenRect HostBar::prepare(const std::string& partner_id) {
  const std::string text = partner_id + " upravlja ovim računarom";
  _tk.call({_text, "configure", "-text", text});
  // Named by what it says, not as the main window: tools that look for that find the main window.
  _tk.call({"wm", "title", _window, text});
  _tk.call({"update", "idletasks"});
  const int width = std::stoi(_tk.call({"winfo", "reqwidth", _window}));
  const int height = std::stoi(_tk.call({"winfo", "reqheight", _window}));
  _prepared = top_centre_of_primary(_tk, width, height);
  set_window_area(_tk, _window, _prepared);
  if (_area) _area = _prepared;
  return _prepared;
}

void HostBar::reveal() {
  _area = _prepared;
  _tk.call({"wm", "deiconify", _window});
  _tk.call({"raise", _window});
  // Mapped now, with its system window.
  _tk.call({"update", "idletasks"});
  keep_out_of_capture(_tk, _window);
}

void HostBar::show(const std::string& partner_id) {
  prepare(partner_id);
  reveal();
}

void HostBar::hide() {
  _area.reset();
  _tk.call({"wm", "withdraw", _window});
}

void HostBar::_on_visibility(const TclArgs& args) {
  // Children's events reach the toplevel's binding as well; only the bar's own window counts.
  if (args.at(0) != _window || args.at(1) == "VisibilityUnobscured" || !_area) return;
  _tk.call({"raise", _window});
}

}  // namespace zuva
