// Input event records of the viewer, checked and decoded independently of the windowing system.
// Plain values and functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "shared/key_names.hpp"

namespace zuva {

// Coordinates beyond this magnitude mean nothing on any desktop; they are clamped here so that
// adding an offset can never overflow.
inline constexpr int MAX_COORDINATE = 1 << 24;
// Wheel turns per event are bounded so that a hostile delta cannot queue billions of clicks.
inline constexpr int MAX_SCROLL_NOTCHES = 100;

// mouse_down and mouse_up come from input2 partners only; any partner's are carried out.
enum class InputAction {
  none, mouse_move, mouse_click, mouse_double_click, mouse_down, mouse_up, mouse_scroll, key_press, key_down, key_up,
  hotkey
};

struct InputEvent {
  InputAction action = InputAction::none;
  int x = 0, y = 0;           // relative to the monitor being viewed
  std::string button = "left";
  int delta = 0;              // wheel notches, positive = away from the user
  std::vector<std::string> keys;  // one for the key actions, any number for "hotkey"
};

// Throws std::runtime_error for a record that is not an object, a required member that is missing,
// or a member of the wrong kind. An unknown or missing action gives InputAction::none.
InputEvent parse_input_event(const boost::json::value& record);

// A key name resolved: the Tk key symbol of a named key, or the one printable character it types.
struct KeyName {
  std::optional<std::string_view> symbol;
  char32_t character = 0;
};

// Nothing for a name that is in neither key table nor exactly one printable UTF-8 character.
std::optional<KeyName> parse_key_name(std::string_view name);

}  // namespace zuva
