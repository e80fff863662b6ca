// X11 input injection through XTest. Key names become keysyms; a character is typed with the key
// and shift level that produce it on the host's layout, or on a spare keycode remapped for it.
#include "client/input/input_handler.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/input/input_event.hpp"
#include "client/platform_errors_x11.hpp"
#include "shared/log.hpp"

namespace zuva {
namespace {

// Same order as SPECIAL_KEY_NAMES.
constexpr KeySym SPECIAL_KEYSYMS[] = {
    XK_Return, XK_Escape, XK_Tab, XK_BackSpace, XK_Delete, XK_Insert, XK_Home, XK_End, XK_Prior, XK_Next,
    XK_Up, XK_Down, XK_Left, XK_Right, XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L,
    XK_Alt_R, XK_Caps_Lock, XK_Num_Lock, XK_space, XK_F1, XK_F2, XK_F3, XK_F4, XK_F5, XK_F6, XK_F7, XK_F8,
    XK_F9, XK_F10, XK_F11, XK_F12};
static_assert(std::size(SPECIAL_KEYSYMS) == std::size(SPECIAL_KEY_NAMES));

// Latin-1 characters have keysyms equal to their code; every other character has its Unicode keysym.
KeySym keysym_of_character(char32_t c) { return c < 0x100 ? KeySym(c) : KeySym(0x01000000 | c); }

// The XTest wire carries 16-bit coordinates; the server clamps them to the screen.
int to_wire(long v) { return static_cast<int>(std::clamp<long>(v, -32768, 32767)); }

struct ResolvedKey {
  KeyCode keycode = 0;
  bool character = false;  // types a character: the shift state must match its level
  bool shifted = false;    // the character sits on the key's second level
};

}  // namespace

struct InputHandler::Impl {
  Display* display = nullptr;
  int _offset_x = 0;
  int _offset_y = 0;

  // The core keyboard map, kept in step with MappingNotify.
  int min_keycode = 0, max_keycode = 0, per_keycode = 0;
  std::vector<KeySym> keymap;
  std::deque<KeyCode> remapped;     // spare keycodes we gave a keysym, oldest first
  std::vector<KeyCode> held_shifts; // shift keys held down by key_down events

  Impl() {
    display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("Cannot open the X display for input");
    watch_x_errors(display);
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
      close();
      throw std::runtime_error("The X server has no XTest extension");
    }
    XTestGrabControl(display, True);  // injection goes on while another client grabs the server
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    load_keymap();
  }

  ~Impl() {
    for (KeyCode k : remapped) set_keysym(k, NoSymbol);
    take_x_error(display);
    close();
  }

  void close() {
    unwatch_x_errors(display);
    XCloseDisplay(display);
  }

  void load_keymap() {
    const int count = max_keycode - min_keycode + 1;
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode), count, &per_keycode);
    keymap.assign(syms, syms + static_cast<std::size_t>(count) * per_keycode);
    XFree(syms);
  }

  KeySym keysym_at(int keycode, int level) const {
    if (level >= per_keycode) return NoSymbol;
    return keymap[static_cast<std::size_t>(keycode - min_keycode) * per_keycode + level];
  }

  void refresh_keymap_if_changed() {
    bool changed = false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify && event.xmapping.request != MappingPointer) changed = true;
    }
    if (changed) load_keymap();
  }

  // The first key that has the keysym on level 0, else on level 1.
  std::optional<ResolvedKey> find_key(KeySym sym) const {
    for (int level = 0; level < 2; ++level) {
      for (int k = min_keycode; k <= max_keycode; ++k) {
        if (keysym_at(k, level) == sym) return ResolvedKey{static_cast<KeyCode>(k), false, level == 1};
      }
    }
    return std::nullopt;
  }

  void set_keysym(KeyCode keycode, KeySym sym) {
    XChangeKeyboardMapping(display, keycode, 1, &sym, 1);
    for (int level = 0; level < per_keycode; ++level) {
      keymap[static_cast<std::size_t>(keycode - min_keycode) * per_keycode + level] = level == 0 ? sym : NoSymbol;
    }
  }

  // Gives the keysym to a keycode with no symbols, or to the one remapped longest ago. The mapping
  // stays until the keycode is needed again or the handler goes, so that clients that look the key up
  // late (after the MappingNotify) still see the character.
  KeyCode remap_spare(KeySym sym) {
    KeyCode chosen = 0;
    for (int k = max_keycode; k >= min_keycode && !chosen; --k) {
      bool empty = true;
      for (int level = 0; level < per_keycode && empty; ++level) empty = keysym_at(k, level) == NoSymbol;
      if (empty) chosen = static_cast<KeyCode>(k);
    }
    if (!chosen) {
      if (remapped.empty()) throw std::runtime_error("No spare keycode to type a character with");
      chosen = remapped.front();
      remapped.pop_front();
    }
    set_keysym(chosen, sym);
    if (const int error = take_x_error(display); error != 0) {
      throw std::runtime_error("Keyboard remapping failed: " + describe_x_error(display, error));
    }
    remapped.push_back(chosen);
    return chosen;
  }

  std::optional<ResolvedKey> resolve(const std::string& name) {
    const auto parsed = parse_key_name(name);
    if (!parsed) return std::nullopt;
    const KeySym sym = parsed->special ? SPECIAL_KEYSYMS[*parsed->special] : keysym_of_character(parsed->character);
    auto key = find_key(sym);
    if (!key) key = ResolvedKey{remap_spare(sym), false, false};
    key->character = !parsed->special;
    return key;
  }

  void fake_key(KeyCode keycode, bool down) { XTestFakeKeyEvent(display, keycode, down, CurrentTime); }

  void key_down(const ResolvedKey& key) {
    const bool shift_held = !held_shifts.empty();
    const auto shift = find_key(XK_Shift_L);
    if (key.character && key.shifted && !shift_held && shift) {
      fake_key(shift->keycode, true);
      fake_key(key.keycode, true);
      fake_key(shift->keycode, false);
    } else if (key.character && !key.shifted && shift_held) {
      for (KeyCode s : held_shifts) fake_key(s, false);
      fake_key(key.keycode, true);
      for (KeyCode s : held_shifts) fake_key(s, true);
    } else {
      fake_key(key.keycode, true);
    }
    if (!key.character && is_shift(key.keycode) &&
        std::find(held_shifts.begin(), held_shifts.end(), key.keycode) == held_shifts.end()) {
      held_shifts.push_back(key.keycode);
    }
  }

  void key_up(const ResolvedKey& key) {
    fake_key(key.keycode, false);
    std::erase(held_shifts, key.keycode);
  }

  bool is_shift(KeyCode keycode) const {
    const KeySym sym = keysym_at(keycode, 0);
    return sym == XK_Shift_L || sym == XK_Shift_R;
  }

  // Every name resolved, or nothing (with a warning) when one of them is unknown.
  std::optional<std::vector<ResolvedKey>> resolve_all(const std::vector<std::string>& names) {
    refresh_keymap_if_changed();
    std::vector<ResolvedKey> keys;
    for (const auto& name : names) {
      auto key = resolve(name);
      if (!key) {
        log_warning("Unknown key: %s", name.c_str());
        return std::nullopt;
      }
      keys.push_back(*key);
    }
    return keys;
  }

  void move_to(const InputEvent& e) {
    XTestFakeMotionEvent(display, DefaultScreen(display), to_wire(long(e.x) + _offset_x),
                         to_wire(long(e.y) + _offset_y), CurrentTime);
  }

  void click(unsigned int button, int times) {
    for (int i = 0; i < times; ++i) {
      XTestFakeButtonEvent(display, button, True, CurrentTime);
      XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
  }

  void click_named(const std::string& name, int times) {
    if (name == "left") return click(Button1, times);
    if (name == "right") return click(Button3, times);
    log_warning("Unknown button: %s", name.c_str());
  }

  void handle(const InputEvent& e) {
    switch (e.action) {
      case InputAction::none:
        return;
      case InputAction::mouse_move:
        move_to(e);
        break;
      case InputAction::mouse_click:
      case InputAction::mouse_double_click:
        move_to(e);
        click_named(e.button, e.action == InputAction::mouse_click ? 1 : 2);
        break;
      case InputAction::mouse_scroll:
        move_to(e);
        click(e.delta > 0 ? Button4 : Button5, std::abs(e.delta));
        break;
      case InputAction::key_press:
      case InputAction::key_down:
      case InputAction::key_up:
      case InputAction::hotkey: {
        const auto keys = resolve_all(e.keys);
        if (!keys) return;
        if (e.action != InputAction::key_up) {
          for (const auto& k : *keys) key_down(k);
        }
        if (e.action != InputAction::key_down) {
          for (auto k = keys->rbegin(); k != keys->rend(); ++k) key_up(*k);
        }
        break;
      }
    }
    // Sending at once also tells us whether the server refused any of the events.
    if (const int error = take_x_error(display); error != 0) {
      throw std::runtime_error("Input injection failed: " + describe_x_error(display, error));
    }
  }
};

InputHandler::InputHandler() : _impl(std::make_unique<Impl>()) {}
InputHandler::~InputHandler() = default;

void InputHandler::set_monitor_offset(int x, int y) {
  _impl->_offset_x = x;
  _impl->_offset_y = y;
}

void InputHandler::handle(const boost::json::value& event) { _impl->handle(parse_input_event(event)); }

}  // namespace zuva
