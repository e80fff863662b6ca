// Windows input injection through SendInput. Pointer positions are absolute over the virtual
// desktop (all monitors); characters go as Unicode key events, which need no key of the host's
// layout; named keys go by virtual key and scan code. While this handler holds Control, Alt or a
// Windows key, a character the layout has on a key goes down as that key, so that Ctrl+C stays a
// shortcut rather than a typed "c". Keys the system keeps for itself (Ctrl+Alt+Del, the secure
// desktop) are out of reach of a normal process.
#include "client/input/input_handler.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client/input/double_click.hpp"
#include "client/input/held_inputs.hpp"
#include "client/input/input_dispatch.hpp"
#include "client/input/input_event.hpp"
#include "client/physical_pixels_win.hpp"
#include "client/win32_failure.hpp"
#include "shared/log.hpp"
#include "shared/log_text.hpp"
#include "shared/utf8.hpp"

namespace zuva {
namespace {

struct VirtualKey {
  std::string_view symbol;  // Tk's key symbol, as the key tables name it
  WORD vk;
  bool extended;  // sent with the E0 prefix: the navigation block, right-hand modifiers, ...
};

// Every symbol of SPECIAL_KEYS and INPUT2_KEYS.
constexpr std::array<VirtualKey, 81> VIRTUAL_KEYS{{
    {"Return", VK_RETURN, false},       {"Escape", VK_ESCAPE, false},      {"Tab", VK_TAB, false},
    {"BackSpace", VK_BACK, false},      {"Delete", VK_DELETE, true},       {"Insert", VK_INSERT, true},
    {"Home", VK_HOME, true},            {"End", VK_END, true},             {"Prior", VK_PRIOR, true},
    {"Next", VK_NEXT, true},            {"Up", VK_UP, true},               {"Down", VK_DOWN, true},
    {"Left", VK_LEFT, true},            {"Right", VK_RIGHT, true},         {"Shift_L", VK_LSHIFT, false},
    {"Shift_R", VK_RSHIFT, false},      {"Control_L", VK_LCONTROL, false}, {"Control_R", VK_RCONTROL, true},
    {"Alt_L", VK_LMENU, false},         {"Alt_R", VK_RMENU, true},         {"Caps_Lock", VK_CAPITAL, false},
    {"Num_Lock", VK_NUMLOCK, true},     {"space", VK_SPACE, false},        {"F1", VK_F1, false},
    {"F2", VK_F2, false},               {"F3", VK_F3, false},              {"F4", VK_F4, false},
    {"F5", VK_F5, false},               {"F6", VK_F6, false},              {"F7", VK_F7, false},
    {"F8", VK_F8, false},               {"F9", VK_F9, false},              {"F10", VK_F10, false},
    {"F11", VK_F11, false},             {"F12", VK_F12, false},            {"Super_L", VK_LWIN, true},
    {"Super_R", VK_RWIN, true},         {"Menu", VK_APPS, true},           {"Print", VK_SNAPSHOT, true},
    {"Pause", VK_PAUSE, false},         {"Scroll_Lock", VK_SCROLL, false}, {"KP_0", VK_NUMPAD0, false},
    {"KP_1", VK_NUMPAD1, false},        {"KP_2", VK_NUMPAD2, false},       {"KP_3", VK_NUMPAD3, false},
    {"KP_4", VK_NUMPAD4, false},        {"KP_5", VK_NUMPAD5, false},       {"KP_6", VK_NUMPAD6, false},
    {"KP_7", VK_NUMPAD7, false},        {"KP_8", VK_NUMPAD8, false},       {"KP_9", VK_NUMPAD9, false},
    {"KP_Decimal", VK_DECIMAL, false},  {"KP_Add", VK_ADD, false},         {"KP_Subtract", VK_SUBTRACT, false},
    {"KP_Multiply", VK_MULTIPLY, false}, {"KP_Divide", VK_DIVIDE, true},   {"KP_Enter", VK_RETURN, true},
    // Without the E0 prefix these are the keypad's keys, whatever Num Lock says.
    {"KP_Home", VK_HOME, false},        {"KP_End", VK_END, false},         {"KP_Prior", VK_PRIOR, false},
    {"KP_Next", VK_NEXT, false},        {"KP_Up", VK_UP, false},           {"KP_Down", VK_DOWN, false},
    {"KP_Left", VK_LEFT, false},        {"KP_Right", VK_RIGHT, false},     {"KP_Begin", VK_CLEAR, false},
    {"KP_Insert", VK_INSERT, false},    {"KP_Delete", VK_DELETE, false},   {"KP_Equal", VK_OEM_NEC_EQUAL, false},
    {"F13", VK_F13, false},             {"F14", VK_F14, false},            {"F15", VK_F15, false},
    {"F16", VK_F16, false},             {"F17", VK_F17, false},            {"F18", VK_F18, false},
    {"F19", VK_F19, false},             {"F20", VK_F20, false},            {"F21", VK_F21, false},
    {"F22", VK_F22, false},             {"F23", VK_F23, false},            {"F24", VK_F24, false},
}};

constexpr bool has_virtual_key(std::string_view symbol) {
  return std::any_of(VIRTUAL_KEYS.begin(), VIRTUAL_KEYS.end(), [&](const VirtualKey& k) { return k.symbol == symbol; });
}
template <std::size_t N>
constexpr bool all_have_virtual_keys(const std::array<KeySymbolAndName, N>& table) {
  return std::all_of(table.begin(), table.end(), [](const KeySymbolAndName& k) { return has_virtual_key(k.first); });
}
static_assert(all_have_virtual_keys(SPECIAL_KEYS) && all_have_virtual_keys(INPUT2_KEYS));

// A key as HeldInputs keeps it: a virtual key (with 0x100 for the E0 prefix), or a character typed
// as Unicode key events as its negated code point.
constexpr int EXTENDED_BIT = 0x100;
int key_code(WORD vk, bool extended) { return vk | (extended ? EXTENDED_BIT : 0); }
int character_code(char32_t c) { return -static_cast<int>(c); }

std::optional<int> named_key(std::string_view symbol) {
  const auto it = std::find_if(VIRTUAL_KEYS.begin(), VIRTUAL_KEYS.end(),
                               [&](const VirtualKey& k) { return k.symbol == symbol; });
  if (it == VIRTUAL_KEYS.end()) return std::nullopt;
  return key_code(it->vk, it->extended);
}

// Mouse buttons as HeldInputs keeps them: their down flag.
std::optional<int> button_flag(const std::string& name) {
  if (name == "left") return MOUSEEVENTF_LEFTDOWN;
  if (name == "middle") return MOUSEEVENTF_MIDDLEDOWN;
  if (name == "right") return MOUSEEVENTF_RIGHTDOWN;
  return std::nullopt;
}

// The up flag of each down flag is the next bit.
DWORD up_flag(int down_flag) { return static_cast<DWORD>(down_flag) << 1; }

INPUT key_input(WORD vk, WORD scan, DWORD flags) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = scan;
  input.ki.dwFlags = flags;
  return input;
}

// The events of one key code going down or up.
void append_key(std::vector<INPUT>& out, int code, bool down) {
  const DWORD up = down ? 0 : KEYEVENTF_KEYUP;
  if (code < 0) {
    const auto c = static_cast<char32_t>(-code);
    if (c < 0x10000) {
      out.push_back(key_input(0, static_cast<WORD>(c), KEYEVENTF_UNICODE | up));
    } else {
      const auto [high, low] = utf16_surrogates(c);
      out.push_back(key_input(0, high, KEYEVENTF_UNICODE | up));
      out.push_back(key_input(0, low, KEYEVENTF_UNICODE | up));
    }
    return;
  }
  const auto vk = static_cast<WORD>(code & 0xff);
  const bool extended = (code & EXTENDED_BIT) != 0;
  const auto scan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  out.push_back(key_input(vk, scan, up | (extended ? KEYEVENTF_EXTENDEDKEY : 0)));
}

// A normalised absolute coordinate (0..65535 over the virtual desktop) that lands on the pixel's
// centre, whichever of the two rounding rules the system applies.
LONG normalised(long position, int origin, int size) {
  const long pixel = std::clamp<long>(position - origin, 0, std::max(size, 1) - 1);
  return static_cast<LONG>(((2 * pixel + 1) * 65536) / (2L * std::max(size, 1)));
}

}  // namespace

struct InputHandler::Impl {
  int _offset_x = 0;
  int _offset_y = 0;

  std::mutex lock;       // handle() on the network thread, a release at exit on another
  bool stopped = false;  // released for the process's exit: injects nothing more
  HeldInputs held;
  std::map<std::string, int> down_keys;  // key name -> the key code its key_down pressed
  DoubleClickRule double_click{std::chrono::milliseconds(GetDoubleClickTime())};

  Impl() {
    join_live_input_handlers(this, [this] {
      std::lock_guard guard(lock);
      release_held();
      stopped = true;
    });
  }

  ~Impl() {
    leave_live_input_handlers(this);
    release_held();
  }

  static void send(std::vector<INPUT>& inputs) {
    if (inputs.empty()) return;
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) throw_last_error("Input injection failed");
  }

  void send_key(int code, bool down) {
    std::vector<INPUT> inputs;
    append_key(inputs, code, down);
    send(inputs);
    if (down) {
      held.key_pressed(code);
    } else {
      held.key_released(code);
    }
  }

  bool shortcut_held() const {
    for (const WORD vk : {VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU, VK_LWIN, VK_RWIN}) {
      if (held.key_held(key_code(vk, false)) || held.key_held(key_code(vk, true))) return true;
    }
    return false;
  }

  bool shift_held() const {
    return held.key_held(key_code(VK_LSHIFT, false)) || held.key_held(key_code(VK_RSHIFT, false));
  }

  // The key code of a key name, or nothing (logged) when the name is unknown.
  std::optional<int> known_key(const std::string& name) const {
    const auto parsed = parse_key_name(name);
    std::optional<int> code;
    if (parsed && parsed->symbol) {
      code = named_key(*parsed->symbol);
    } else if (parsed) {
      code = character_code(parsed->character);
    }
    if (!code) log_warning("Unknown key: %s", escape_for_log(name).c_str());
    return code;
  }

  // A character under a held shortcut modifier goes down as the layout's key for it, with Shift
  // added when that key needs it; every other code goes down as it is.
  void press(const std::string& name, int code) {
    if (code < 0 && -code < 0x10000 && shortcut_held()) {
      const SHORT scan = VkKeyScanW(static_cast<WCHAR>(-code));
      if (scan != -1) {
        const int key = key_code(static_cast<WORD>(scan & 0xff), false);
        const bool add_shift = (scan & 0x100) != 0 && !shift_held();
        std::vector<INPUT> shift;
        if (add_shift) append_key(shift, key_code(VK_LSHIFT, false), true);
        send(shift);
        send_key(key, true);
        shift.clear();
        if (add_shift) append_key(shift, key_code(VK_LSHIFT, false), false);
        send(shift);
        down_keys[name] = key;
        return;
      }
    }
    send_key(code, true);
    down_keys[name] = code;
  }

  void release(const std::string& name) {
    const auto down = down_keys.find(name);
    if (down != down_keys.end()) {
      const int code = down->second;
      down_keys.erase(down);
      return send_key(code, false);
    }
    // Not pressed by us (before a resume, say): release the key the name stands for, if any.
    if (const auto code = known_key(name)) send_key(*code, false);
  }

  INPUT pointer_at(const InputEvent& e) const {
    const PhysicalPixels physical;
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = normalised(long(e.x) + _offset_x, GetSystemMetrics(SM_XVIRTUALSCREEN),
                             GetSystemMetrics(SM_CXVIRTUALSCREEN));
    input.mi.dy = normalised(long(e.y) + _offset_y, GetSystemMetrics(SM_YVIRTUALSCREEN),
                             GetSystemMetrics(SM_CYVIRTUALSCREEN));
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    return input;
  }

  static INPUT mouse_input(DWORD flags, DWORD data = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    input.mi.mouseData = data;
    return input;
  }

  void move_to(const InputEvent& e) {
    std::vector<INPUT> inputs{pointer_at(e)};
    send(inputs);
  }

  void press_button(int flag, bool down) {
    std::vector<INPUT> inputs{mouse_input(down ? static_cast<DWORD>(flag) : up_flag(flag))};
    send(inputs);
    if (down) {
      held.button_pressed(flag);
    } else {
      held.button_released(flag);
    }
  }

  void click(int flag, int times) {
    for (int i = 0; i < times; ++i) {
      press_button(flag, true);
      press_button(flag, false);
    }
  }

  void scroll(int notches) {
    std::vector<INPUT> inputs;
    for (int i = 0; i < std::abs(notches); ++i) {
      inputs.push_back(mouse_input(MOUSEEVENTF_WHEEL, static_cast<DWORD>(notches > 0 ? WHEEL_DELTA : -WHEEL_DELTA)));
    }
    send(inputs);
  }

  std::optional<int> known_button(const std::string& name) {
    const auto flag = button_flag(name);
    if (!flag) log_warning("Unknown button: %s", escape_for_log(name).c_str());
    return flag;
  }

  // Caller holds the lock (or is the destructor).
  void release_held() {
    const auto releases = held.take_all();
    std::vector<INPUT> inputs;
    for (int k : releases.keys) append_key(inputs, k, false);
    for (int b : releases.buttons) inputs.push_back(mouse_input(up_flag(b)));
    down_keys.clear();
    if (inputs.empty()) return;
    if (SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) != inputs.size()) {
      log_error("Releasing held keys failed: error %lu", GetLastError());
    }
  }
};

InputHandler::InputHandler() : _impl(std::make_unique<Impl>()) {}
InputHandler::~InputHandler() = default;

void InputHandler::set_monitor_offset(int x, int y) {
  std::lock_guard guard(_impl->lock);
  _impl->_offset_x = x;
  _impl->_offset_y = y;
}

void InputHandler::handle(const boost::json::value& event) {
  const InputEvent parsed = parse_input_event(event);
  std::lock_guard guard(_impl->lock);
  if (_impl->stopped) return;  // the process is ending
  carry_out(*_impl, _impl->double_click, parsed);
}

void InputHandler::release_all() {
  std::lock_guard guard(_impl->lock);
  _impl->release_held();
}

}  // namespace zuva
