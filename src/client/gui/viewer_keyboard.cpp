/*
 * Turns Tk key events into key_down and key_up records and remembers which keys are down. `press`
 * enters a key in `_pressed` with the name it sent, `release` looks it up and removes it, and
 * `release_all` empties the list. Keys are matched by keycode, because the translated name can
 * change with the modifiers between press and release.
 */
#include "client/gui/viewer_keyboard.hpp"

#include <algorithm>

namespace zuva {
namespace {

boost::json::object key_record(const char* action, const std::string& name) {
  return boost::json::object{{"action", action}, {"key", name}};
}

bool is_one_of(const std::string& symbol, std::initializer_list<const char*> symbols) {
  return std::any_of(symbols.begin(), symbols.end(), [&](const char* s) { return symbol == s; });
}

}  // namespace

std::vector<boost::json::object> ViewerKeyboard::press(const TkKeyEvent& event) {
  std::optional<std::string> name;
  if (is_one_of(event.symbol, {"End", "KP_End"}) && event.modifiers.control && event.modifiers.alt) {
    name = "delete";
  } else {
    name = translate_key(event.symbol, event.character, {_input2, event.modifiers, event.keysym});
  }
  if (!name) return {};
  // Not entered in `_pressed`: composed characters share keycode 0 and would be taken for one
  // another.
  if (event.keycode == 0) return {key_record("key_down", *name), key_record("key_up", *name)};
  std::vector<boost::json::object> records;
  const auto held = std::find_if(_pressed.begin(), _pressed.end(), [&](const auto& p) { return p.first == event.keycode; });
  if (held != _pressed.end()) {
    // Autorepeat presses again under the same name; another name means its release never came.
    if (held->second != *name) records.push_back(key_record("key_up", held->second));
    // Entered again below, so a keycode has one entry, placed last. If it was held as "a" and now
    // gives "b", the records are key_up a, key_down b.
    _pressed.erase(held);
  }
  _pressed.emplace_back(event.keycode, *name);
  records.push_back(key_record("key_down", *name));
  return records;
}

std::vector<boost::json::object> ViewerKeyboard::release(const TkKeyEvent& event) {
  const auto held = std::find_if(_pressed.begin(), _pressed.end(), [&](const auto& p) { return p.first == event.keycode; });
  if (held != _pressed.end()) {
    // Tk on X11 gives a key release no character: a character key is released under the name its
    // press was sent with.
    auto record = key_record("key_up", held->second);
    _pressed.erase(held);
    return {record};
  }
  // No press is on record, for instance after `release_all`, so the name comes from the release
  // event itself.
  const auto name = translate_key(event.symbol, event.character, {_input2, event.modifiers, event.keysym});
  if (!name) return {};
  return {key_record("key_up", *name)};
}

std::vector<boost::json::object> ViewerKeyboard::release_all() {
  std::vector<boost::json::object> records;
  for (auto held = _pressed.rbegin(); held != _pressed.rend(); ++held) records.push_back(key_record("key_up", held->second));
  _pressed.clear();
  return records;
}

bool ViewerKeyboard::completes_release_combination(const TkKeyEvent& event) {
  const KeyModifiers& m = event.modifiers;
  // The key being pressed is known by its symbol, so only the other two are looked up in the
  // state; the three may be pressed in any order.
  if (is_one_of(event.symbol, {"Control_L", "Control_R"})) return m.alt && m.shift;
  if (is_one_of(event.symbol, {"Alt_L", "Alt_R", "Meta_L", "Meta_R"})) return m.control && m.shift;
  if (is_one_of(event.symbol, {"Shift_L", "Shift_R"})) return m.control && m.alt;
  return false;
}

// These keys bypass `_pressed`, so `release_all` knows nothing of them and the sequence must
// release each one itself.
std::vector<boost::json::object> ctrl_alt_del_records() {
  std::vector<boost::json::object> records;
  for (const char* key : {"ctrlleft", "altleft", "delete"}) records.push_back(key_record("key_down", key));
  for (const char* key : {"delete", "altleft", "ctrlleft"}) records.push_back(key_record("key_up", key));
  return records;
}

}  // namespace zuva
