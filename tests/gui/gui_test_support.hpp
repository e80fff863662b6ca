// Helpers for GUI tests that drive a Tk interpreter in-process: pumping its event loop with a
// deadline, watching the texts a widget is given, and answering message boxes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <tcl.h>

#include "client/gui/tk.hpp"
#include "support/waiting.hpp"
#include "support/x11_desk.hpp"

namespace zuva::test {

// Runs the event loop until `done` holds or the deadline passes; false on timeout.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return eventually(done, timeout, [] {
    if (!Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
}

// Runs the event loop for a fixed time, to show that something does NOT happen meanwhile.
inline void pump_for(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  pump_until([&] { return std::chrono::steady_clock::now() >= end; }, duration + std::chrono::seconds(1));
}

inline bool widget_exists(Tk& tk, const std::string& path) { return tk.call({"winfo", "exists", path}) == "1"; }

// Records every `-text` a widget is configured with, by putting a recording command in front of
// the widget's own command (which is renamed and still does the work).
class TextRecorder {
 public:
  TextRecorder(Tk& tk, const std::string& widget) : _texts(std::make_shared<std::vector<std::string>>()) {
    const std::string real = "::zuva_test_real" + std::to_string(++counter());
    tk.call({"rename", widget, real});
    const std::string proxy = tk.add_command([&tk, real, texts = _texts](const TclArgs& args) {
      if (!args.empty() && args[0] == "configure") {
        for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
          if (args[i] == "-text") texts->push_back(args[i + 1]);
        }
      }
      std::vector<std::string> forwarded{real};
      forwarded.insert(forwarded.end(), args.begin(), args.end());
      tk.call(forwarded);
    });
    tk.call({"rename", proxy, widget});
  }
  const std::vector<std::string>& texts() const { return *_texts; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::shared_ptr<std::vector<std::string>> _texts;
};

// What a message box showed before it was answered.
struct SeenMessageBox {
  bool seen = false;
  std::string title, message, icon_image;
};

// Watches (every few milliseconds, from a Tk timer) for the message box of the root window; when it
// is open, records it, runs `while_open` and presses its OK button.
class MessageBoxAnswerer {
 public:
  explicit MessageBoxAnswerer(Tk& tk, std::function<void()> while_open = {})
      : _tk(tk), _while_open(std::move(while_open)) {
    _command = _tk.add_command([this](const TclArgs&) { _poll(); });
    _timer = _tk.call({"after", 5, _command});
  }
  ~MessageBoxAnswerer() {
    _tk.call({"after", "cancel", _timer});
    _tk.remove_command(_command);
  }
  const SeenMessageBox& seen() const { return _seen; }

 private:
  void _poll() {
    const std::string box = ".__tk__messagebox";
    if (!widget_exists(_tk, box)) {
      if (!_seen.seen) _timer = _tk.call({"after", 5, _command});
      return;
    }
    _seen.seen = true;
    _seen.title = _tk.call({"wm", "title", box});
    _seen.message = _tk.call({box + ".msg", "cget", "-text"});
    _seen.icon_image = _tk.call({box + ".bitmap", "cget", "-image"});
    if (_while_open) _while_open();
    _tk.call({box + ".ok", "invoke"});
  }

  Tk& _tk;
  std::function<void()> _while_open;
  std::string _command;
  std::string _timer;
  SeenMessageBox _seen;
};

// The _NET_WM_ICON property of a toplevel (width, height, then ARGB pixels), read over a display
// connection of our own; empty when the window has none.
inline std::vector<unsigned long> net_wm_icon(Tk& tk, const std::string& toplevel) {
  tk.call({"update"});
  const Window inner = std::stoul(tk.call({"winfo", "id", toplevel}), nullptr, 0);
  X11Desk desk(XDisplayName(nullptr));  // the display Tk opened: $DISPLAY
  // Tk keeps the window manager's properties on a wrapper, the parent of the toplevel's own window.
  return desk.net_wm_icon(desk.parent(inner));
}

}  // namespace zuva::test
