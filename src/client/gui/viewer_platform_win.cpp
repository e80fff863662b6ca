#include "client/gui/viewer_platform.hpp"

#include <windows.h>

#include <tk.h>

#include "client/gui/screen_monitors.hpp"
#include "client/gui/tk_window_win.hpp"
#include "client/gui/wm_geometry.hpp"
#include "shared/utf8.hpp"

namespace zuva {
namespace {

// Tk's ALT_MASK (tkInt.h, not installed): Tk on Windows reports Alt in this bit of %s.
constexpr unsigned int ALT_STATE = AnyModifier << 2;

// The canvas that has the keyboard, and the low-level hook that takes the desktop's own keys for it.
HWND grabbed_window = nullptr;
HHOOK keyboard_hook = nullptr;

// The keys Windows keeps for itself before any window sees them: the Windows and menu keys, and
// Alt+Tab, Alt+Esc, Alt+F4 and Ctrl+Esc.
bool desktop_key(const KBDLLHOOKSTRUCT& key) {
  const bool alt = (key.flags & LLKHF_ALTDOWN) != 0;
  // The queue's key state lags behind a low-level hook; the keyboard's own does not.
  const bool control = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
  switch (key.vkCode) {
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
      return true;
    case VK_TAB:
    case VK_F4:
      return alt;
    case VK_ESCAPE:
      return alt || control;
    default:
      return false;
  }
}

// While the canvas's top-level window is in front, such a key goes to the canvas as a plain key
// message (never a system one, which Windows would act on) and nowhere else. Tk reads the
// modifiers from the keyboard's state, where Alt and Ctrl are still down.
LRESULT CALLBACK take_desktop_keys(int code, WPARAM message, LPARAM data) {
  const auto& key = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
  if (code == HC_ACTION && grabbed_window != nullptr &&
      GetForegroundWindow() == GetAncestor(grabbed_window, GA_ROOT) && desktop_key(key)) {
    const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
    const LPARAM bits = 1 | (static_cast<LPARAM>(key.scanCode & 0xff) << 16) |
                        ((key.flags & LLKHF_EXTENDED) != 0 ? LPARAM{1} << 24 : 0) |
                        (up ? LPARAM{3} << 30 : 0);
    PostMessageW(grabbed_window, up ? WM_KEYUP : WM_KEYDOWN, key.vkCode, bits);
    return 1;
  }
  return CallNextHookEx(nullptr, code, message, data);
}

}  // namespace

WindowRoom window_room(Tk& tk, const std::string& window) {
  // On the primary monitor, as the main window, less what the taskbar takes of it.
  const ScreenRect primary = primary_monitor(screen_monitors(tk));
  WindowRoom room{primary};
  RECT work{};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
    room.work = intersect(primary, {work.left, work.top, work.right - work.left, work.bottom - work.top});
  }
  // The frame: the outer rectangle of Tk's wrapper less its client area, once it is made.
  tk.call({"update", "idletasks"});
  const HWND inner = widget_window(tk, window);
  const HWND wrapper = inner != nullptr ? GetAncestor(inner, GA_ROOT) : nullptr;
  RECT outer{}, client{};
  if (wrapper != nullptr && GetWindowRect(wrapper, &outer) && GetClientRect(wrapper, &client)) {
    room.frame_width = (outer.right - outer.left) - (client.right - client.left);
    room.frame_height = (outer.bottom - outer.top) - (client.bottom - client.top);
  }
  return room;
}

// Tk on Windows shows a window over its whole monitor itself.
void set_full_screen(Tk& tk, const std::string& window, bool on) {
  tk.call({"wm", "attributes", window, "-fullscreen", on ? 1 : 0});
}

// Tk on Windows reports every wheel notch as <MouseWheel> with a delta of 120 already.
void bind_wheel_buttons(Tk&, const std::string&, const std::string&) {}

KeyModifiers key_modifiers(int tk_state) {
  const auto state = static_cast<unsigned int>(tk_state);
  return {(state & ControlMask) != 0, (state & ALT_STATE) != 0, (state & ShiftMask) != 0};
}

TkKeyEvent platform_key_event(TkKeyEvent event, bool press) {
  if (event.symbol != "??") return event;
  if (!press) return {};  // its press was sent as a press and a release at once
  // No release comes: the press goes as one of a composed character, a press and a release.
  event.keycode = 0;
  const std::uint32_t code_point = event.keysym;
  if (code_point > 0x7f && code_point < 0x110000 && (code_point < 0xd800 || code_point > 0xdfff)) {
    event.character.clear();
    append_utf8(event.character, code_point);
  }
  return event;
}

bool grab_keyboard(Tk& tk, const std::string& widget) {
  const HWND window = widget_window(tk, widget);
  if (window == nullptr) return false;
  // The hook runs on this thread, between the messages Tk's event loop takes.
  if (keyboard_hook == nullptr) {
    keyboard_hook = SetWindowsHookExW(WH_KEYBOARD_LL, take_desktop_keys, GetModuleHandleW(nullptr), 0);
  }
  if (keyboard_hook == nullptr) return false;
  grabbed_window = window;
  return true;
}

void release_keyboard(Tk&, const std::string&) {
  grabbed_window = nullptr;
  if (keyboard_hook != nullptr) UnhookWindowsHookEx(keyboard_hook);
  keyboard_hook = nullptr;
}

// Tk on Windows maximises with the "zoomed" state, which the system always honours.
void apply_window_fit(Tk& tk, const std::string& window, const WindowFit& fit) {
  if (fit.maximised) {
    tk.call({"wm", "state", window, "zoomed"});
    return;
  }
  if (tk.call({"wm", "state", window}) == "zoomed") tk.call({"wm", "state", window, "normal"});
  tk.call({"wm", "geometry", window, wm_geometry(fit.width, fit.height, fit.x, fit.y)});
}

}  // namespace zuva
