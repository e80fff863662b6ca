// X11 input injection through XTest. Key names become keysyms; a key is found in the layout group
// that is active on the host, and Shift is added or taken away so that the key's type gives the
// level that holds the keysym under the host's Caps Lock and Num Lock. A character the active
// group lacks is typed on a spare keycode remapped for it.
#include "client/input/input_handler.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/input/double_click.hpp"
#include "client/input/held_inputs.hpp"
#include "client/input/input_dispatch.hpp"
#include "client/input/input_event.hpp"
#include "client/platform_errors_x11.hpp"
#include "shared/log.hpp"
#include "shared/log_text.hpp"

namespace zuva {
namespace {

using Clock = std::chrono::steady_clock;

// How long a remapped spare keycode rests after its last event before it may carry another keysym.
constexpr std::chrono::milliseconds SPARE_KEY_REST(100);
// How long a remapped keycode waits before its press. An application that reads the mapping's
// notice and the press in one batch may look the press up before it applied the notice (Tk with an
// input method does: 3 to 14 of 300 characters came out as the keycode's previous one); an
// application that is waiting reads the notice on its own first.
constexpr std::chrono::milliseconds SPARE_KEY_SETTLE(10);

// X has no desktop-wide double-click time; this is the common toolkits' default.
constexpr std::chrono::milliseconds DOUBLE_CLICK_TIME(400);

// Latin-1 characters have keysyms equal to their code; every other character has its Unicode keysym.
KeySym keysym_of_character(char32_t c) { return c < 0x100 ? KeySym(c) : KeySym(0x01000000 | c); }

KeySym keysym_of(const KeyName& key) {
  if (!key.symbol) return keysym_of_character(key.character);
  // The key tables hold Tk's symbol names, which are X11's keysym names.
  return XStringToKeysym(std::string(*key.symbol).c_str());
}

std::optional<unsigned int> button_number(const std::string& name) {
  if (name == "left") return Button1;
  if (name == "middle") return Button2;
  if (name == "right") return Button3;
  return std::nullopt;
}

// The XTest wire carries 16-bit coordinates; the server clamps them to the screen.
int to_wire(long v) { return static_cast<int>(std::clamp<long>(v, -32768, 32767)); }

struct KeyChoice {
  KeyCode keycode = 0;
  int level = 0;  // in the key's group for the active group
};

}  // namespace

struct InputHandler::Impl {
  Display* display = nullptr;
  int xkb_event = 0;
  XkbDescPtr xkb = nullptr;  // the keyboard's client map, kept in step with mapping changes
  int _offset_x = 0;
  int _offset_y = 0;

  std::mutex lock;       // handle() on the network thread, a release at exit on another
  bool stopped = false;  // released for the process's exit: injects nothing more
  HeldInputs held;
  std::map<std::string, KeyCode> down_keys;  // key name -> the keycode its key_down pressed
  struct SpareKey {
    KeyCode keycode;
    Clock::time_point used;  // its latest event
  };
  std::vector<SpareKey> remapped;            // spare keycodes we gave a keysym
  DoubleClickRule double_click{DOUBLE_CLICK_TIME};

  Impl() {
    display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("Cannot open the X display for input");
    watch_x_errors(display);
    int event_base, error_base, major = XkbMajorVersion, minor = XkbMinorVersion, opcode;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
      close();
      throw std::runtime_error("The X server has no XTest extension");
    }
    major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &xkb_event, &error_base, &major, &minor)) {
      close();
      throw std::runtime_error("The X server has no XKEYBOARD extension");
    }
    XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                    XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    XTestGrabControl(display, True);  // injection goes on while another client grabs the server
    load_keymap();
    join_live_input_handlers(this, [this] {
      std::lock_guard guard(lock);
      release_held();
      stopped = true;
    });
  }

  ~Impl() {
    leave_live_input_handlers(this);
    release_held();
    for (const auto& spare : remapped) XChangeKeyboardMapping(display, spare.keycode, 1, std::array<KeySym, 1>{NoSymbol}.data(), 1);
    take_x_error(display);
    XkbFreeKeyboard(xkb, 0, True);
    close();
  }

  void close() {
    unwatch_x_errors(display);
    XCloseDisplay(display);
  }

  void load_keymap() {
    if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
    xkb = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (xkb == nullptr) throw std::runtime_error("Cannot read the keyboard map");
  }

  void refresh_keymap_if_changed() {
    bool changed = false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify && event.xmapping.request != MappingPointer) changed = true;
      if (event.type == xkb_event) changed = true;  // only map and keyboard changes are selected
    }
    if (changed) load_keymap();
  }

  // The group of the key that the active group selects: out-of-range groups wrap, clamp or
  // redirect as the key says. -1 for a key without symbols.
  int group_of_key(int keycode, int active) const {
    const int groups = XkbKeyNumGroups(xkb, keycode);
    if (groups == 0) return -1;
    if (active < groups) return active;
    const unsigned char info = XkbKeyGroupInfo(xkb, keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
      case XkbClampIntoRange:
        return groups - 1;
      case XkbRedirectIntoRange:
        return XkbOutOfRangeGroupNumber(info) < groups ? XkbOutOfRangeGroupNumber(info) : 0;
      default:
        return active % groups;
    }
  }

  KeySym keysym_at(int keycode, int active, int level) const {
    const int group = group_of_key(keycode, active);
    if (group < 0 || level >= XkbKeyGroupWidth(xkb, keycode, group)) return NoSymbol;
    return XkbKeySymEntry(xkb, keycode, level, group);
  }

  // The level that the key's type gives under the modifier state.
  int level_for(KeyCode keycode, int active, unsigned int mods) const {
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb, keycode, group_of_key(keycode, active));
    const unsigned int relevant = mods & type->mods.mask;
    for (int i = 0; i < type->map_count; ++i) {
      if (type->map[i].active && type->map[i].mods.mask == relevant) return type->map[i].level;
    }
    return 0;
  }

  // The first key that has the keysym on level 0 of its group for the active group, else on level 1.
  std::optional<KeyChoice> find_key(KeySym sym, int active) const {
    for (int level = 0; level < 2; ++level) {
      for (int k = xkb->min_key_code; k <= xkb->max_key_code; ++k) {
        if (keysym_at(k, active, level) == sym) return KeyChoice{static_cast<KeyCode>(k), level};
      }
    }
    return std::nullopt;
  }

  // The keysym's level on one key (a spare keycode may hold a letter's two cases).
  KeyChoice on_key(KeyCode keycode, KeySym sym, int active) const {
    return KeyChoice{keycode, keysym_at(keycode, active, 1) == sym && keysym_at(keycode, active, 0) != sym ? 1 : 0};
  }

  bool has_no_symbols(int keycode) const {
    const KeySym* syms = XkbKeySymsPtr(xkb, keycode);
    return std::all_of(syms, syms + XkbKeyNumSyms(xkb, keycode), [](KeySym s) { return s == NoSymbol; });
  }

  // Gives the keysym to a keycode with no symbols, or to the spare keycode used longest ago. Clients
  // look a key up when they read its event, so a keycode comes round again only after every other
  // spare one and after resting SPARE_KEY_REST since its last event: a burst must not remap a key
  // under events the applications have not read yet. A held key is never taken. It is returned
  // SPARE_KEY_SETTLE after the remapping. The mapping stays until the keycode is needed again or the
  // handler goes.
  KeyCode remap_spare(KeySym sym) {
    KeyCode chosen = 0;
    for (int k = xkb->max_key_code; k >= xkb->min_key_code && !chosen; --k) {
      if (has_no_symbols(k) && !spare_entry(static_cast<KeyCode>(k))) chosen = static_cast<KeyCode>(k);
    }
    if (chosen) {
      remapped.push_back({chosen, Clock::now()});
    } else {
      auto oldest = remapped.end();
      for (auto it = remapped.begin(); it != remapped.end(); ++it) {
        if (!held.key_held(it->keycode) && (oldest == remapped.end() || it->used < oldest->used)) oldest = it;
      }
      if (oldest == remapped.end()) throw std::runtime_error("No spare keycode to type a character with");
      std::this_thread::sleep_until(oldest->used + SPARE_KEY_REST);
      chosen = oldest->keycode;
    }
    // Both cases of a letter, on a key of the alphabetic type (which the server does not choose by
    // itself for Unicode keysyms), so that Caps Lock and Shift act on it as on the layout's own
    // letters and no client changes its case on its own.
    KeySym cases[2];
    XConvertCase(sym, &cases[0], &cases[1]);
    const bool letter = cases[0] != cases[1];
    XChangeKeyboardMapping(display, chosen, letter ? 2 : 1, letter ? cases : &sym, 1);
    load_keymap();
    if (letter) {
      XkbMapChangesRec changes{};
      int types[XkbNumKbdGroups] = {XkbAlphabeticIndex};
      if (XkbChangeTypesOfKey(xkb, chosen, 1, XkbGroup1Mask, types, &changes) == Success) {
        XkbChangeMap(display, xkb, &changes);
      }
    }
    if (const int error = take_x_error(display); error != 0) {
      throw std::runtime_error("Keyboard remapping failed: " + describe_x_error(display, error));
    }
    if (letter) load_keymap();
    XSync(display, False);
    std::this_thread::sleep_for(SPARE_KEY_SETTLE);
    return chosen;
  }

  SpareKey* spare_entry(KeyCode keycode) {
    const auto it = std::find_if(remapped.begin(), remapped.end(), [&](const SpareKey& s) { return s.keycode == keycode; });
    return it == remapped.end() ? nullptr : &*it;
  }

  void fake_key(KeyCode keycode, bool down) {
    XTestFakeKeyEvent(display, keycode, down, CurrentTime);
    if (SpareKey* spare = spare_entry(keycode)) spare->used = Clock::now();
    if (down) {
      held.key_pressed(keycode);
    } else {
      held.key_released(keycode);
    }
  }

  bool is_shift(int keycode) const {
    const KeySym sym = keysym_at(keycode, 0, 0);
    return sym == XK_Shift_L || sym == XK_Shift_R;
  }

  // Whether Shift must be down to reach the key's level under the current state, or nothing when
  // Shift cannot get there. Under Control or Alt the key is a shortcut, and Caps Lock is left out
  // as a local keyboard leaves it: Ctrl+C stays Ctrl+C.
  std::optional<bool> shift_for(const KeyChoice& key, int active, unsigned int mods) const {
    const bool shortcut = (mods & (ControlMask | Mod1Mask)) != 0;
    const unsigned int considered = shortcut ? mods & ~LockMask : mods;
    for (const unsigned int m : {considered, considered ^ ShiftMask}) {
      if (level_for(key.keycode, active, m) == key.level) return (m & ShiftMask) != 0;
    }
    return std::nullopt;
  }

  // Presses the key with Shift as `shift` says, and puts Shift back as it was.
  void press_with_shift(KeyCode keycode, bool shift, unsigned int mods, int active) {
    const bool shifted = (mods & ShiftMask) != 0;
    if (shift && !shifted) {
      const auto shift_key = find_key(XK_Shift_L, active);
      if (shift_key) XTestFakeKeyEvent(display, shift_key->keycode, True, CurrentTime);
      fake_key(keycode, true);
      if (shift_key) XTestFakeKeyEvent(display, shift_key->keycode, False, CurrentTime);
    } else if (!shift && shifted) {
      std::vector<int> shifts;
      for (int k : held.keys()) {
        if (is_shift(k)) shifts.push_back(k);
      }
      for (int k : shifts) XTestFakeKeyEvent(display, static_cast<KeyCode>(k), False, CurrentTime);
      fake_key(keycode, true);
      for (int k : shifts) XTestFakeKeyEvent(display, static_cast<KeyCode>(k), True, CurrentTime);
    } else {
      fake_key(keycode, true);
    }
  }

  // The keysym of a key name, or nothing (logged) when the name is unknown.
  std::optional<KeySym> known_key(const std::string& name) const {
    const auto parsed = parse_key_name(name);
    const KeySym sym = parsed ? keysym_of(*parsed) : NoSymbol;
    if (sym == NoSymbol) {
      log_warning("Unknown key: %s", escape_for_log(name).c_str());
      return std::nullopt;
    }
    return sym;
  }

  // Presses the key that gives the keysym on the host as it is now.
  void press(const std::string& name, KeySym sym) {
    XkbStateRec state;
    XkbGetState(display, XkbUseCoreKbd, &state);
    const int active = state.group;
    // Named keys go down as they are, so that Shift+Tab stays Shift+Tab; characters and keypad
    // keys need their level.
    const bool needs_level = !key_symbol_of_name(name) || IsKeypadKey(sym);
    auto key = find_key(sym, active);
    auto shift = key ? shift_for(*key, active, state.mods) : std::nullopt;
    if (!key || (needs_level && !shift)) {
      key = on_key(remap_spare(sym), sym, active);
      shift = shift_for(*key, active, state.mods);
    }
    if (needs_level && shift) {
      press_with_shift(key->keycode, *shift, state.mods, active);
    } else {
      fake_key(key->keycode, true);
    }
    down_keys[name] = key->keycode;
  }

  void release(const std::string& name) {
    const auto down = down_keys.find(name);
    if (down != down_keys.end()) {
      fake_key(down->second, false);
      down_keys.erase(down);
      return;
    }
    // Not pressed by us (before a resume, say): release the key that would type it, if any.
    const auto sym = known_key(name);
    if (!sym) return;
    XkbStateRec state;
    XkbGetState(display, XkbUseCoreKbd, &state);
    if (const auto key = find_key(*sym, state.group)) fake_key(key->keycode, false);
  }

  void move_to(const InputEvent& e) {
    XTestFakeMotionEvent(display, DefaultScreen(display), to_wire(long(e.x) + _offset_x),
                         to_wire(long(e.y) + _offset_y), CurrentTime);
  }

  void press_button(unsigned int button, bool down) {
    XTestFakeButtonEvent(display, button, down, CurrentTime);
    if (down) {
      held.button_pressed(static_cast<int>(button));
    } else {
      held.button_released(static_cast<int>(button));
    }
  }

  void click(unsigned int button, int times) {
    for (int i = 0; i < times; ++i) {
      press_button(button, true);
      press_button(button, false);
    }
  }

  std::optional<unsigned int> known_button(const std::string& name) {
    const auto button = button_number(name);
    if (!button) log_warning("Unknown button: %s", escape_for_log(name).c_str());
    return button;
  }

  void scroll(int notches) { click(notches > 0 ? Button4 : Button5, std::abs(notches)); }

  void handle(const InputEvent& e) {
    refresh_keymap_if_changed();
    carry_out(*this, double_click, e);
    // Sending at once also tells us whether the server refused any of the events.
    if (const int error = take_x_error(display); error != 0) {
      throw std::runtime_error("Input injection failed: " + describe_x_error(display, error));
    }
  }

  // Caller holds the lock (or is the destructor).
  void release_held() {
    const auto releases = held.take_all();
    for (int k : releases.keys) XTestFakeKeyEvent(display, static_cast<KeyCode>(k), False, CurrentTime);
    for (int b : releases.buttons) XTestFakeButtonEvent(display, static_cast<unsigned int>(b), False, CurrentTime);
    down_keys.clear();
    if (const int error = take_x_error(display); error != 0) {
      log_error("Releasing held keys failed: %s", describe_x_error(display, error).c_str());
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
  _impl->handle(parsed);
}

void InputHandler::release_all() {
  std::lock_guard guard(_impl->lock);
  _impl->release_held();
}

}  // namespace zuva
