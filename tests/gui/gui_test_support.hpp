// Helpers for GUI tests that drive a Tk interpreter in-process (its event loop: tk_pump.hpp):
// watching the texts a widget is given, and answering message boxes.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <tcl.h>

#include "client/gui/tk.hpp"
#include "support/process.hpp"
#include "support/waiting.hpp"
#include "support/x11_desk.hpp"
#include "support/xvfb.hpp"
#include "tk_pump.hpp"

namespace zuva::test {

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

// The X window that Tk keeps the window manager's properties on: the wrapper, the parent of the
// toplevel's own window. A window manager gives its focus and its close button to this one.
inline Window wrapper_window(Display* display, Window inner) {
  Window root = None, wrapper = None, *children = nullptr;
  unsigned int child_count = 0;
  XQueryTree(display, inner, &root, &wrapper, &children, &child_count);
  if (children != nullptr) XFree(children);
  return wrapper;
}

inline Window wrapper_window(Tk& tk, Display* display, const std::string& toplevel) {
  tk.call({"update"});
  return wrapper_window(display, std::stoul(tk.call({"winfo", "id", toplevel}), nullptr, 0));
}

// The _NET_WM_ICON property of a toplevel (width, height, then ARGB pixels), read over a display
// connection of our own; empty when the window has none.
inline std::vector<unsigned long> net_wm_icon(Tk& tk, const std::string& toplevel) {
  tk.call({"update"});
  const Window inner = std::stoul(tk.call({"winfo", "id", toplevel}), nullptr, 0);
  X11Desk desk(XDisplayName(nullptr));  // the display Tk opened: $DISPLAY
  // Tk keeps the window manager's properties on a wrapper, the parent of the toplevel's own window.
  return desk.net_wm_icon(desk.parent(inner));
}

// Records every value written to a Tcl variable (a widget's -textvariable), in order.
class VariableRecorder {
 public:
  VariableRecorder(Tk& tk, const std::string& variable)
      : _tk(tk), _variable(variable), _values(std::make_shared<std::vector<std::string>>()) {
    _command = tk.add_command([&tk, variable, values = _values](const TclArgs&) {
      values->push_back(tk.call({"set", variable}));
    });
    tk.call({"trace", "add", "variable", _variable, "write", _command});
  }
  ~VariableRecorder() {
    _tk.call({"trace", "remove", "variable", _variable, "write", _command});
    _tk.remove_command(_command);
  }
  const std::vector<std::string>& values() const { return *_values; }

 private:
  Tk& _tk;
  std::string _variable;
  std::string _command;
  std::shared_ptr<std::vector<std::string>> _values;
};

// The user's hands on the test display: real X input through xdotool.
inline void xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (run_command(argv).exit_code != 0) throw std::runtime_error("xdotool failed");
}

// Records the key and button releases that reach any widget of the interpreter, so that a test
// knows its real input has been handled (a release comes after the press it follows).
class InputSeen {
 public:
  explicit InputSeen(Tk& tk) : _releases(std::make_shared<std::vector<std::string>>()) {
    const std::string command =
        tk.add_command([releases = _releases](const TclArgs& args) { releases->push_back(args.at(0)); });
    tk.call({"bind", "all", "<KeyRelease>", "+" + Tk::list({command}) + " %K"});
    tk.call({"bind", "all", "<ButtonRelease>", "+" + Tk::list({command, "button"})});
  }
  std::size_t count() const { return _releases->size(); }
  // True when a release of `what` (a keysym name or "button") came after the first `since`.
  bool seen_since(std::size_t since, const std::string& what) const {
    for (std::size_t i = since; i < _releases->size(); ++i) {
      if ((*_releases)[i] == what) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<std::vector<std::string>> _releases;
};

// Clicks with button 1 in the middle of a widget, and waits until Tk has handled the click.
inline void click_widget(Tk& tk, const InputSeen& seen, const std::string& widget) {
  tk.call({"update"});
  const int x = std::stoi(tk.call({"winfo", "rootx", widget})) + std::stoi(tk.call({"winfo", "width", widget})) / 2;
  const int y = std::stoi(tk.call({"winfo", "rooty", widget})) + std::stoi(tk.call({"winfo", "height", widget})) / 2;
  const std::size_t before = seen.count();
  xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  if (!pump_until([&] { return seen.seen_since(before, "button"); })) throw std::runtime_error("the click never arrived");
}

// Types one key or chord ("Tab", "shift+Tab") and waits until Tk has handled it: until the chord's
// last key and then every key held with it are released.
inline void press_key(const InputSeen& seen, const std::string& chord) {
  std::vector<std::string> keys;
  for (std::size_t start = 0;;) {
    const std::size_t plus = chord.find('+', start);
    keys.push_back(chord.substr(start, plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  const std::size_t before = seen.count();
  xdotool({"key", chord});
  // xdotool releases the main key first, then the modifiers; the last modifier's name varies
  // (alt is Alt_L or Meta_L), so a chord waits for its main key and for as many releases as keys.
  const bool handled = pump_until([&] { return seen.seen_since(before, keys.back()) && seen.count() >= before + keys.size(); });
  if (!handled) throw std::runtime_error("the key never arrived: " + chord);
}

// A test display of 3840x1080 split into the monitors L (+0+0) and R (+1920+0), made the
// process's default display while an object lives. The display itself lives until the program
// ends: Tk never closes a display it has opened, and a server gone under it ends the process.
class TwoMonitorDisplay {
 public:
  explicit TwoMonitorDisplay(bool primary_right = false) {
    static XvfbDisplay shared("3840x1080x24");
    const std::string& name = shared.name();
    // A monitor becomes primary when it is set with a "*" before its name, so both are set anew.
    run_command({"xrandr", "-d", name, "--delmonitor", "L"});
    run_command({"xrandr", "-d", name, "--delmonitor", "R"});
    const bool left = run_command({"xrandr", "-d", name, "--setmonitor", primary_right ? "L" : "*L",
                                   "1920/508x1080/286+0+0", "screen"}).exit_code == 0;
    const bool right = run_command({"xrandr", "-d", name, "--setmonitor", primary_right ? "*R" : "R",
                                    "1920/508x1080/286+1920+0", "none"}).exit_code == 0;
    if (!left || !right) throw std::runtime_error("xrandr could not set the two monitors");
    if (const char* display = std::getenv("DISPLAY")) _previous = display;
    shared.make_default();
  }
  ~TwoMonitorDisplay() {
    if (_previous) setenv("DISPLAY", _previous->c_str(), 1);
  }
  TwoMonitorDisplay(const TwoMonitorDisplay&) = delete;
  TwoMonitorDisplay& operator=(const TwoMonitorDisplay&) = delete;

 private:
  std::optional<std::string> _previous;
};

}  // namespace zuva::test
