// The one owner of the Tcl interpreter with Tk. GUI thread only, except `post`, which any thread
// may call. Commands are run as word lists, never as script strings, so text from outside (IDs,
// reasons, clipboard text) can never change what a command does. Registered callables live until
// removed or until the Tk object is destroyed.
#pragma once

#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <tcl.h>

namespace zuva {

// One word of a Tcl command: text, or a number written in decimal.
class TclWord {
 public:
  TclWord(std::string_view text) : _text(text) {}
  TclWord(const char* text) : _text(text) {}
  TclWord(const std::string& text) : _text(text) {}
  TclWord(int number) : _text(std::to_string(number)) {}
  TclWord(long number) : _text(std::to_string(number)) {}
  TclWord(unsigned number) : _text(std::to_string(number)) {}
  const std::string& text() const { return _text; }

 private:
  std::string _text;
};

using TclArgs = std::vector<std::string>;
using TclCallback = std::function<void(const TclArgs& args)>;

class Tk {
 public:
  // Creates the interpreter and Tk's root window "." on the default display.
  Tk();
  ~Tk();
  Tk(const Tk&) = delete;
  Tk& operator=(const Tk&) = delete;

  // Runs one command; returns its result. A Tcl error throws std::runtime_error with its message.
  std::string call(std::initializer_list<TclWord> words);
  std::string call(const std::vector<std::string>& words);

  // Makes `callback` a Tcl command under a fresh name and returns the name, for -command values
  // and bindings. Exceptions thrown by the callback are logged and the event loop goes on.
  std::string add_command(TclCallback callback);
  void remove_command(const std::string& name);

  // A window path of `prefix` and a number ("prefix1", "prefix2", ...) that names no window yet.
  std::string fresh_path(const std::string& prefix);

  // Builds a proper Tcl list from words (for a -command with arguments, a font description).
  static std::string list(std::initializer_list<TclWord> words);

  // Runs `callback` on the GUI thread in post order, also inside nested event loops (message box,
  // tkwait). Safe from any thread.
  void post(std::function<void()> callback);

  // Runs the event loop until the root window is destroyed.
  void run_loop();

  Tcl_Interp* interp() const { return _interp; }

 private:
  static int _run_posted(Tcl_Event* event, int flags);
  static int _invoke(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  std::string _evaluate(int count, Tcl_Obj* const* objects);

  Tcl_Interp* _interp = nullptr;
  Tcl_ThreadId _gui_thread{};
  unsigned long _next_command = 0;
  std::map<std::string, std::unique_ptr<TclCallback>> _commands;
  std::map<std::string, unsigned long> _last_path_number;  // by prefix
  std::mutex _posted_mutex;
  std::deque<std::function<void()>> _posted;
};

}  // namespace zuva
