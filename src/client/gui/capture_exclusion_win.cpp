#include "client/gui/capture_exclusion.hpp"

#include <windows.h>

#include <utility>

#include "client/gui/tk_window_win.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

// Windows 10 2004 and later; older systems (and Wine) refuse it: then only the bar's area is masked.
constexpr DWORD WDA_EXCLUDE_FROM_CAPTURE = 0x11;

using SetAffinity = BOOL(WINAPI*)(HWND, DWORD);

// Looked up by name: systems before Windows 7 lack the function itself.
SetAffinity set_affinity() {
  static const auto function = reinterpret_cast<SetAffinity>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetWindowDisplayAffinity")));
  return function;
}

void report_once(const std::string& window, const char* why, DWORD error) {
  static bool reported = false;
  if (std::exchange(reported, true)) return;
  log_warning("The system cannot keep the program's windows out of screen captures (%s, error %lu, first for %s): "
              "the host bar's area is masked in the picture instead, and a permission dialog shown during a "
              "session is in it",
              why, static_cast<unsigned long>(error), window.c_str());
}

}  // namespace

void keep_out_of_capture(Tk& tk, const std::string& window) {
  const HWND inner = widget_window(tk, window);
  if (inner == nullptr) {
    report_once(window, "it has no system window yet", ERROR_INVALID_WINDOW_HANDLE);
    return;
  }
  // Tk's wrapper, the top-level system window around the toplevel's own.
  const HWND top = GetAncestor(inner, GA_ROOT);
  const SetAffinity set = set_affinity();
  if (set == nullptr) {
    report_once(window, "SetWindowDisplayAffinity is missing", ERROR_PROC_NOT_FOUND);
    return;
  }
  if (!set(top, WDA_EXCLUDE_FROM_CAPTURE)) report_once(window, "SetWindowDisplayAffinity failed", GetLastError());
}

}  // namespace zuva
