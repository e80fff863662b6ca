/*
 * Runs Tcl commands for the GUI and brings callbacks into its event loop. Both `call` overloads
 * turn their words into Tcl objects and end in `_evaluate`, which returns the result or throws.
 * Callbacks arrive in two ways: Tcl invokes a registered command through `_invoke`, while `post`
 * stores a function in `_posted` under the mutex and queues an event whose handler, `_run_posted`,
 * takes it out on the interpreter's thread. Both ways log exceptions instead of letting them
 * unwind through Tcl's C code.
 */
#include "client/gui/tk.hpp"

#include <stdexcept>

#include <tk.h>

#include "client/gui/tcl_text.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

struct PostedEvent {
  Tcl_Event header;  // must be first: Tcl frees the event through this header
  Tk* owner;
};

void log_callback_failure(const char* what) { log_error("Exception in GUI callback: %s", what); }

}  // namespace

Tk::Tk() {
  static std::once_flag tcl_library_ready;
  // Process-wide Tcl setup that has to come before the first interpreter is created, hence once
  // for all Tk objects.
  std::call_once(tcl_library_ready, [] { Tcl_FindExecutable(nullptr); });
  _interp = Tcl_CreateInterp();
  if (Tcl_Init(_interp) != TCL_OK || Tk_Init(_interp) != TCL_OK) {
    // Copied first, because the result string belongs to the interpreter deleted on the next line.
    const std::string message = Tcl_GetStringResult(_interp);
    Tcl_DeleteInterp(_interp);
    throw std::runtime_error("Tk could not start: " + message);
  }
  // `post` sends its events to this thread, so the constructor must run on the one that will run
  // the event loop.
  _gui_thread = Tcl_GetCurrentThread();
}

Tk::~Tk() {
  // Posted callbacks still queued must never run against a dead interpreter.
  Tcl_DeleteEvents(
      [](Tcl_Event* event, ClientData data) -> int {
        // The handler is compared first: only an event with this handler is a PostedEvent, whose
        // owner can be read.
        return event->proc == &Tk::_run_posted && reinterpret_cast<PostedEvent*>(event)->owner == data;
      },
      this);
  // The widgets go before the interpreter. The status is ignored, since the root window may
  // already be gone. `_commands` outlives this body, so callbacks triggered by the destruction
  // still find their functions.
  if (!Tcl_InterpDeleted(_interp)) {
    Tcl_Obj* words[] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
    for (auto* w : words) Tcl_IncrRefCount(w);
    Tcl_EvalObjv(_interp, 2, words, TCL_EVAL_GLOBAL);
    for (auto* w : words) Tcl_DecrRefCount(w);
    Tcl_DeleteInterp(_interp);
  }
}

std::string Tk::_evaluate(int count, Tcl_Obj* const* objects) {
  const int status = Tcl_EvalObjv(_interp, count, const_cast<Tcl_Obj**>(objects), TCL_EVAL_GLOBAL);
  std::string result = tcl_string(Tcl_GetObjResult(_interp));
  if (status == TCL_ERROR) throw std::runtime_error(result);
  return result;
}

std::string Tk::call(std::initializer_list<TclWord> words) {
  std::vector<std::string> texts;
  texts.reserve(words.size());
  for (const auto& word : words) texts.push_back(word.text());
  return call(texts);
}

std::string Tk::call(const std::vector<std::string>& words) {
  std::vector<Tcl_Obj*> objects;
  objects.reserve(words.size());
  for (const auto& word : words) {
    objects.push_back(new_tcl_string(word));
    // A new Tcl object has no references; this one keeps it alive throughout the evaluation, and
    // Release drops it even when `_evaluate` throws.
    Tcl_IncrRefCount(objects.back());
  }
  struct Release {
    std::vector<Tcl_Obj*>& objects;
    ~Release() {
      for (auto* o : objects) Tcl_DecrRefCount(o);
    }
  } release{objects};
  return _evaluate(static_cast<int>(objects.size()), objects.data());
}

std::string Tk::fresh_path(const std::string& prefix) {
  std::string path;
  do {
    // The counter only goes up, so the number of a destroyed window is not used again; a path
    // taken by other means is skipped.
    path = prefix + std::to_string(++_last_path_number[prefix]);
  } while (call({"winfo", "exists", path}) == "1");
  return path;
}

std::string Tk::list(std::initializer_list<TclWord> words) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(list);
  // Tcl quotes each element as needed: the words `cb` and `a b` become `cb {a b}`.
  for (const auto& word : words) Tcl_ListObjAppendElement(nullptr, list, new_tcl_string(word.text()));
  std::string text = tcl_string(list);
  Tcl_DecrRefCount(list);
  return text;
}

int Tk::_invoke(ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
  auto& callback = *static_cast<TclCallback*>(data);
  try {
    TclArgs args;
    args.reserve(static_cast<std::size_t>(objc > 0 ? objc - 1 : 0));
    // Starts at 1 because objv[0] is the command's own name.
    for (int i = 1; i < objc; ++i) args.push_back(tcl_string(objv[i]));
    callback(args);
  } catch (const std::exception& e) {
    log_callback_failure(e.what());
  } catch (...) {
    log_callback_failure("unknown exception");
  }
  return TCL_OK;
}

std::string Tk::add_command(TclCallback callback) {
  std::string name = "::zuva::cb" + std::to_string(++_next_command);
  // Tcl keeps the bare pointer as client data. The heap object stays at its address when the
  // holder moves into the map.
  auto holder = std::make_unique<TclCallback>(std::move(callback));
  Tcl_CreateObjCommand(_interp, name.c_str(), &Tk::_invoke, holder.get(), nullptr);
  _commands[name] = std::move(holder);
  return name;
}

void Tk::remove_command(const std::string& name) {
  const auto it = _commands.find(name);
  if (it == _commands.end()) return;
  // The command goes first, so that Tcl has no name left that leads to the erased function.
  Tcl_DeleteCommand(_interp, name.c_str());
  _commands.erase(it);
}

void Tk::post(std::function<void()> callback) {
  {
    std::lock_guard lock(_posted_mutex);
    _posted.push_back(std::move(callback));
  }
  // Tcl releases a handled event with its own allocator, so the memory must come from ckalloc. The
  // function is already in `_posted`, ready for the event to find.
  auto* event = reinterpret_cast<PostedEvent*>(ckalloc(sizeof(PostedEvent)));
  event->header.proc = &Tk::_run_posted;
  event->header.nextPtr = nullptr;
  event->owner = this;
  Tcl_ThreadQueueEvent(_gui_thread, &event->header, TCL_QUEUE_TAIL);
  // Queueing alone does not wake a thread that is waiting for events.
  Tcl_ThreadAlert(_gui_thread);
}

int Tk::_run_posted(Tcl_Event* event, int flags) {
  // Like a zero-delay timer: wait for a full event loop (main loop, vwait, tkwait, update). Tk's
  // own waits inside a command (a toplevel waiting for its MapNotify) service window events only,
  // and a callback run there would cut into that command half-way.
  if (!(flags & TCL_TIMER_EVENTS)) return 0;
  Tk* owner = reinterpret_cast<PostedEvent*>(event)->owner;
  std::function<void()> callback;
  {
    // One queue entry per event, so a callback that runs a nested loop lets later ones run in order.
    std::lock_guard lock(owner->_posted_mutex);
    if (owner->_posted.empty()) return 1;
    callback = std::move(owner->_posted.front());
    owner->_posted.pop_front();
  }
  // The lock is released by now, so the callback may itself call `post`.
  try {
    callback();
  } catch (const std::exception& e) {
    log_callback_failure(e.what());
  } catch (...) {
    log_callback_failure("unknown exception");
  }
  return 1;
}

void Tk::run_loop() { Tk_MainLoop(); }

}  // namespace zuva
