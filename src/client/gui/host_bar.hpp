// The bar on the host's screen while a session runs: it says who controls this computer and ends
// the session with one click. A small borderless window, always on top, at the top centre of the
// primary monitor. GUI thread only; the end callback must stay callable as long as the bar lives,
// and the Tk object must outlive the bar.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/gui/screen_area.hpp"
#include "client/gui/tk.hpp"

namespace zuva {

class HostBar {
 public:
  // Builds the bar hidden; "Prekini" calls `on_end` (the bar stays until hide()).
  HostBar(Tk& tk, std::function<void()> on_end);
  ~HostBar();
  HostBar(const HostBar&) = delete;
  HostBar& operator=(const HostBar&) = delete;

  // Lays the bar out for "{partner_id} upravlja ovim računarom" where it will show, without
  // showing it (a bar already shown moves there); returns that area (root coordinates), so that
  // the capture can leave it out before the bar is on the screen.
  ScreenRect prepare(const std::string& partner_id);
  // Shows the bar as prepared last.
  void reveal();
  // prepare, then reveal.
  void show(const std::string& partner_id);
  void hide();
  // Where the bar is on the screen (root coordinates) while it is shown, so that the host's
  // capture can leave it out of the picture; nothing while hidden.
  std::optional<ScreenRect> screen_area() const { return _area; }
  // The bar's toplevel window path.
  const std::string& window() const { return _window; }

 private:
  void _on_visibility(const TclArgs& args);

  Tk& _tk;
  std::function<void()> _on_end;
  std::string _window;
  std::string _text;
  std::vector<std::string> _commands;
  std::optional<ScreenRect> _area;
  ScreenRect _prepared;
};

}  // namespace zuva
