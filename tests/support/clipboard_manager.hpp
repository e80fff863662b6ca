// A desktop clipboard manager of the test's own, and the answer that ends a selection request.
// One thread: the one that uses the X11Desk it is built on.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/x11_desk.hpp"

namespace zuva::test {

// The SelectionNotify that ends a request: property None refuses it.
void answer_selection_request(Display* display, const XSelectionRequestEvent& request, Atom property);

// Owns CLIPBOARD_MANAGER while it lives and, asked to save, copies the clipboard's text from its
// owner as managers do, then answers as it is told to.
class TestClipboardManager {
 public:
  explicit TestClipboardManager(X11Desk& client);
  ~TestClipboardManager();
  TestClipboardManager(const TestClipboardManager&) = delete;
  TestClipboardManager& operator=(const TestClipboardManager&) = delete;

  std::optional<XSelectionRequestEvent> wait_request(std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // The targets the requestor asks to be saved, as listed in the request's property.
  std::vector<Atom> targets_to_save(const XSelectionRequestEvent& request);
  // The clipboard's UTF8_STRING, read from its owner; nothing when it refuses.
  std::optional<std::string> copy_clipboard();
  void answer(const XSelectionRequestEvent& request, bool saved);
  Atom atom(const char* name) const;

 private:
  Display* display() const { return _client.display(); }
  X11Desk& _client;
  Window _window = 0;
};

}  // namespace zuva::test
