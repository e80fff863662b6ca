// X11 clipboard: we are a selection owner and requestor of our own, on a private display connection
// whose socket the io_context watches. CLIPBOARD with UTF8_STRING (STRING as fallback) and TARGETS;
// large texts travel in INCR chunks both ways. At exit our text goes to the clipboard manager by
// converting CLIPBOARD_MANAGER to SAVE_TARGETS; the manager then reads it from us like any requestor.
#include "client/clipboard/system_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "client/clipboard/text_encoding.hpp"
#include "client/platform_errors_x11.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

namespace asio = boost::asio;

// Texts longer than this go out in INCR chunks of this size, far below any server's request limit.
constexpr std::size_t INCR_CHUNK = 64 * 1024;
// Property length argument meaning "all of it" (in 32-bit units, within the protocol's 32 bits).
constexpr long WHOLE_PROPERTY = 0x1fffffff;

// A text being handed to another program in INCR chunks.
struct Outgoing {
  Window requestor;
  Atom property;
  Atom type;
  std::string data;
  std::size_t offset = 0;
};

// Our request for the clipboard's content, answered by a SelectionNotify (and INCR chunks).
struct PendingRead {
  enum class State { waiting, done, refused };
  PendingRead(const asio::any_io_executor& executor, Atom target) : timer(executor), target(target) {}
  asio::steady_timer timer;  // runs to the deadline; cancelled when the answer is complete
  Atom target;
  State state = State::waiting;
  bool incremental = false;
  Atom type = None;  // of the answer's data: an old-style owner may answer STRING whatever was asked
  std::string data;
};

// Our request to the clipboard manager to take our text, answered by a SelectionNotify.
struct PendingHandover {
  explicit PendingHandover(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;  // runs to the deadline; cancelled by the answer
  bool answered = false;
  bool taken = false;
};

}  // namespace

struct SystemClipboard::Impl : std::enable_shared_from_this<Impl> {
  asio::any_io_executor executor;
  Display* display = nullptr;
  Window window = 0;
  asio::posix::stream_descriptor socket;
  Atom clipboard = 0, targets = 0, utf8_string = 0, incr = 0, property = 0;
  Atom clipboard_manager = 0, save_targets = 0, save_property = 0;
  std::string own_text;  // what we serve while we own the selection
  std::shared_ptr<PendingRead> pending;
  std::shared_ptr<PendingHandover> handover;
  std::vector<Outgoing> outgoing;
  bool waiting = false, pump_posted = false, closed = false;

  explicit Impl(asio::any_io_executor ex) : executor(ex), socket(ex) {
    display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("Cannot open the X display for the clipboard");
    watch_x_errors(display);
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    clipboard = XInternAtom(display, "CLIPBOARD", False);
    targets = XInternAtom(display, "TARGETS", False);
    utf8_string = XInternAtom(display, "UTF8_STRING", False);
    incr = XInternAtom(display, "INCR", False);
    property = XInternAtom(display, "ZUVA_CLIPBOARD", False);
    clipboard_manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    save_targets = XInternAtom(display, "SAVE_TARGETS", False);
    save_property = XInternAtom(display, "ZUVA_SAVE_TARGETS", False);
    socket.assign(ConnectionNumber(display));
  }

  void shutdown() {
    closed = true;
    boost::system::error_code ignored;
    socket.cancel(ignored);
    socket.release();  // the descriptor belongs to Xlib
    if (pending) pending->timer.cancel();
    if (handover) handover->timer.cancel();
    XDestroyWindow(display, window);
    unwatch_x_errors(display);
    XCloseDisplay(display);
  }

  // Handles what Xlib has queued, then waits for the socket. Our own round trips and flushes read
  // the socket too and can queue events without leaving it readable, so each stretch of our own
  // calls posts a pump, which runs after them.
  void pump() {
    pump_posted = false;
    if (closed) return;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      dispatch(event);
    }
    if (waiting) return;
    waiting = true;
    socket.async_wait(asio::posix::stream_descriptor::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
      self->waiting = false;
      if (!ec) return self->pump();
      if (ec != asio::error::operation_aborted) log_error("Clipboard connection failed: %s", ec.message().c_str());
    });
  }

  void schedule_pump() {
    if (pump_posted || closed) return;
    pump_posted = true;
    asio::post(executor, [self = shared_from_this()] { self->pump(); });
  }

  void dispatch(const XEvent& event) {
    switch (event.type) {
      case SelectionRequest:
        answer(event.xselectionrequest);
        break;
      case SelectionClear:
        // Another program took the clipboard: what we held is nobody's to paste any more.
        if (event.xselectionclear.selection == clipboard) std::string().swap(own_text);
        break;
      case SelectionNotify:
        if (event.xselection.requestor != window) break;
        if (event.xselection.selection == clipboard_manager) {
          handed_over(event.xselection);
        } else {
          received(event.xselection);
        }
        break;
      case PropertyNotify:
        if (event.xproperty.window == window) {
          if (event.xproperty.atom == property && event.xproperty.state == PropertyNewValue) chunk_arrived();
        } else if (event.xproperty.state == PropertyDelete) {
          send_next_chunk(event.xproperty.window, event.xproperty.atom);
        }
        break;
      default:
        break;
    }
  }

  // ---- serving our text to other programs

  bool serve(Window requestor, Atom target, Atom prop) {
    if (target == targets) {
      const Atom list[] = {targets, utf8_string, XA_STRING};
      XChangeProperty(display, requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list), 3);
      return true;
    }
    std::string data;
    if (target == utf8_string) {
      data = own_text;
    } else if (target == XA_STRING) {
      data = utf8_to_latin1(own_text);
    } else {
      return false;
    }
    if (data.size() > INCR_CHUNK) {
      XSelectInput(display, requestor, PropertyChangeMask);
      const long size = static_cast<long>(data.size());
      XChangeProperty(display, requestor, prop, incr, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
      outgoing.push_back({requestor, prop, target, std::move(data)});
    } else {
      XChangeProperty(display, requestor, prop, target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    }
    return true;
  }

  void answer(const XSelectionRequestEvent& request) {
    const Atom prop = request.property == None ? request.target : request.property;  // obsolete requestors
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    const bool served = request.selection == clipboard && serve(request.requestor, request.target, prop);
    reply.xselection.property = served ? prop : None;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    if (take_x_error(display) != 0) forget_requestor(request.requestor);  // it went away meanwhile
  }

  void send_next_chunk(Window requestor, Atom prop) {
    const auto it = std::find_if(outgoing.begin(), outgoing.end(),
                                 [&](const Outgoing& o) { return o.requestor == requestor && o.property == prop; });
    if (it == outgoing.end()) return;
    const std::size_t n = std::min(INCR_CHUNK, it->data.size() - it->offset);
    XChangeProperty(display, requestor, prop, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data.data() + it->offset), static_cast<int>(n));
    it->offset += n;
    const bool finished = n == 0;  // the empty chunk ends the transfer
    if (finished) outgoing.erase(it);
    if (take_x_error(display) != 0) {
      forget_requestor(requestor);
    } else if (finished && std::none_of(outgoing.begin(), outgoing.end(),
                                        [&](const Outgoing& o) { return o.requestor == requestor; })) {
      XSelectInput(display, requestor, NoEventMask);
    }
  }

  void forget_requestor(Window requestor) {
    std::erase_if(outgoing, [&](const Outgoing& o) { return o.requestor == requestor; });
  }

  // ---- reading what another program owns

  void finish(PendingRead::State state) {
    pending->state = state;
    pending->timer.cancel();
    pending.reset();
  }

  // Reads and deletes our property; false when it is not there.
  bool take_property(Atom& type, std::string& bytes) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, WHOLE_PROPERTY, True, AnyPropertyType,
                                          &type, &format, &count, &after, &data);
    if (status != Success) return false;
    if (format == 8 && data) bytes.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return type != None;
  }

  void received(const XSelectionEvent& notify) {
    if (!pending || notify.target != pending->target || notify.selection != clipboard) {
      if (notify.property != None) XDeleteProperty(display, window, notify.property);  // a late answer
      return;
    }
    Atom type = None;
    std::string bytes;
    if (notify.property == None || !take_property(type, bytes)) return finish(PendingRead::State::refused);
    if (type == incr) {
      pending->incremental = true;  // deleting the property asked for the first chunk
      return;
    }
    pending->type = type;
    pending->data = std::move(bytes);
    finish(PendingRead::State::done);
  }

  void chunk_arrived() {
    if (!pending || !pending->incremental) return;
    Atom type = None;
    std::string bytes;
    if (!take_property(type, bytes)) return;
    if (bytes.empty()) return finish(PendingRead::State::done);
    pending->type = type;
    pending->data += bytes;
  }

  asio::awaitable<std::string> read(std::chrono::milliseconds timeout) {
    const auto self = shared_from_this();  // the coroutine outlives a destroyed wrapper safely
    const Window owner = XGetSelectionOwner(display, clipboard);
    schedule_pump();
    if (owner == window) co_return own_text;  // never ask ourselves: we would wait on our own loop
    if (owner == None) co_return std::string();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (const Atom target : {utf8_string, Atom(XA_STRING)}) {
      auto request = std::make_shared<PendingRead>(executor, target);
      request->timer.expires_at(deadline);
      pending = request;
      XDeleteProperty(display, window, property);
      XConvertSelection(display, clipboard, target, property, window, CurrentTime);
      XFlush(display);
      schedule_pump();  // the answer may be in Xlib's queue already: a fast owner's, read by the flush
      auto [ec] = co_await request->timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (pending == request) pending.reset();
      if (closed || (request->state == PendingRead::State::waiting && ec == asio::error::operation_aborted)) {
        throw boost::system::system_error(asio::error::operation_aborted);
      }
      if (request->state == PendingRead::State::done) {
        co_return request->type == XA_STRING ? latin1_to_utf8(request->data) : std::move(request->data);
      }
      if (request->state == PendingRead::State::waiting) co_return std::string();  // no answer in time
    }
    co_return std::string();  // the owner offers no text
  }

  void write(std::string text) {
    own_text = std::move(text);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    const Window owner = XGetSelectionOwner(display, clipboard);
    const int error = take_x_error(display);
    schedule_pump();
    if (error != 0) throw std::runtime_error("Clipboard write failed: " + describe_x_error(display, error));
    if (owner != window) throw std::runtime_error("Clipboard write failed: another program keeps the clipboard");
  }

  // ---- handing our text to the clipboard manager

  void handed_over(const XSelectionEvent& notify) {
    if (!handover || notify.target != save_targets) return;
    handover->answered = true;
    handover->taken = notify.property != None;
    handover->timer.cancel();
  }

  asio::awaitable<void> hand_over(std::chrono::milliseconds timeout) {
    const auto self = shared_from_this();
    schedule_pump();  // after the round trips and the flush below, also where it returns early
    if (closed || own_text.empty() || XGetSelectionOwner(display, clipboard) != window) co_return;
    if (XGetSelectionOwner(display, clipboard_manager) == None) co_return;
    auto request = std::make_shared<PendingHandover>(executor);
    request->timer.expires_after(timeout);
    handover = request;
    const Atom saved[] = {utf8_string, XA_STRING};
    XChangeProperty(display, window, save_property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(saved), 2);
    XConvertSelection(display, clipboard_manager, save_targets, save_property, window, CurrentTime);
    XFlush(display);
    co_await request->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (handover == request) handover.reset();
    if (closed) co_return;
    if (!request->answered) {
      log_warning("Clipboard manager did not take the clipboard text within %lld ms",
                  static_cast<long long>(timeout.count()));
    } else if (!request->taken) {
      log_warning("Clipboard manager refused the clipboard text");
    }
  }
};

SystemClipboard::SystemClipboard(asio::any_io_executor executor) : _impl(std::make_shared<Impl>(executor)) {
  _impl->schedule_pump();
}

SystemClipboard::~SystemClipboard() { _impl->shutdown(); }

asio::awaitable<std::string> SystemClipboard::read(std::chrono::milliseconds timeout) {
  return _impl->read(timeout);
}

void SystemClipboard::write(std::string text) { _impl->write(std::move(text)); }

asio::awaitable<void> SystemClipboard::hand_over(std::chrono::milliseconds timeout) {
  return _impl->hand_over(timeout);
}

}  // namespace zuva
