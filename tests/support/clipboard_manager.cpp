/*
 * Plays a desktop clipboard manager over Xlib, with one window that is never mapped, on the
 * connection of the X11Desk it is given. Holding the CLIPBOARD_MANAGER selection makes save
 * requests arrive as SelectionRequest events. A test waits for one, may read its targets and copy
 * the clipboard's text, then answers. The request event carries the requestor, property and time,
 * so the caller keeps it until then.
 */
#include "support/clipboard_manager.hpp"

#include <X11/Xatom.h>

namespace zuva::test {

void answer_selection_request(Display* display, const XSelectionRequestEvent& request, Atom property) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = property;
  // An empty event mask makes the server deliver the event to the client that created the
  // requestor window, whatever that client has selected.
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
  XSync(display, False);
}

TestClipboardManager::TestClipboardManager(X11Desk& client) : _client(client) {
  _window = XCreateSimpleWindow(display(), client.root(), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display(), atom("CLIPBOARD_MANAGER"), _window, CurrentTime);
  XSync(display(), False);
}

TestClipboardManager::~TestClipboardManager() {
  // Destroying the window also gives up the selection, since the window is its owner.
  XDestroyWindow(display(), _window);
  XSync(display(), False);
}

std::optional<XSelectionRequestEvent> TestClipboardManager::wait_request(std::chrono::milliseconds timeout) {
  auto event = _client.next_event({SelectionRequest}, timeout);
  if (!event) return std::nullopt;
  return event->xselectionrequest;
}

std::vector<Atom> TestClipboardManager::targets_to_save(const XSelectionRequestEvent& request) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> targets;
  // The length counts 32-bit units, so at most 64 atoms are read. A property of another type gives
  // a count of zero and thus an empty list.
  if (XGetWindowProperty(display(), request.requestor, request.property, 0, 64, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success && data) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    targets.assign(atoms, atoms + count);
  }
  if (data) XFree(data);
  return targets;
}

std::optional<std::string> TestClipboardManager::copy_clipboard() {
  const Atom property = atom("TEST_MANAGER_COPY");
  XConvertSelection(display(), atom("CLIPBOARD"), atom("UTF8_STRING"), property, _window, CurrentTime);
  XFlush(display());
  const auto notify = _client.next_event({SelectionNotify});
  if (!notify || notify->xselection.property == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> text;
  // Passing True deletes the property once it has been read whole, so the next copy does not start
  // with old text.
  if (XGetWindowProperty(display(), _window, property, 0, 0x1fffffff, True, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success && data) {
    text.emplace(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return text;
}

void TestClipboardManager::answer(const XSelectionRequestEvent& request, bool saved) {
  answer_selection_request(display(), request, saved ? request.property : None);
}

Atom TestClipboardManager::atom(const char* name) const { return XInternAtom(display(), name, False); }

}  // namespace zuva::test
