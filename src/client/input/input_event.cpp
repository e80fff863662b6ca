/*
 * Turns a JSON record into an InputEvent and a key name into a symbol or a character.
 * parse_input_event finds the action first, and that decides which members are read and which of
 * them are required. Numbers are forced into a range, while a wrong type or a lacking required
 * member throws std::runtime_error. An unknown action is no error: it gives an event with action
 * none, which carry_out ignores.
 */
#include "client/input/input_event.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <boost/json.hpp>

#include "shared/utf8.hpp"

namespace zuva {
namespace {

// Brings any JSON number into -limit..limit as a whole number; v must hold a number, as
// number_member checks, and limit must not be negative.
int clamped_int(const boost::json::value& v, int limit) {
  double number;
  if (v.is_int64()) {
    // Clamped while still an integer, so a huge value is never rounded by the conversion to
    // double.
    number = static_cast<double>(std::clamp<std::int64_t>(v.get_int64(), -limit, limit));
  } else if (v.is_uint64()) {
    number = static_cast<double>(std::min<std::uint64_t>(v.get_uint64(), limit));
  } else {
    number = v.get_double();
    // std::clamp would let NaN through, and converting it to int is undefined; infinities are
    // fine, as they end at the limit.
    if (std::isnan(number)) throw std::runtime_error("Input event number is NaN");
  }
  // Fractions are cut towards zero, 2.9 to 2 and -2.9 to -2; clamping before the cast keeps it
  // within int.
  return static_cast<int>(std::clamp(std::trunc(number), -double(limit), double(limit)));
}

// An absent optional member counts as 0, but one that is present with another type throws even
// when optional.
int number_member(const boost::json::object& o, const char* name, bool required, int limit) {
  const auto* v = o.if_contains(name);
  if (!v) {
    if (required) throw std::runtime_error(std::string("Input event lacks \"") + name + "\"");
    return 0;
  }
  if (!v->is_number()) throw std::runtime_error(std::string("Input event member \"") + name + "\" is not a number");
  return clamped_int(*v, limit);
}

// A null fallback makes the member required; a fallback replaces only an absent member, not one of
// the wrong type.
std::string string_member(const boost::json::object& o, const char* name, const char* fallback) {
  const auto* v = o.if_contains(name);
  if (!v) {
    if (!fallback) throw std::runtime_error(std::string("Input event lacks \"") + name + "\"");
    return fallback;
  }
  if (!v->is_string()) throw std::runtime_error(std::string("Input event member \"") + name + "\" is not a string");
  return std::string(v->get_string());
}

InputAction action_of(const boost::json::object& o) {
  static constexpr std::pair<std::string_view, InputAction> ACTIONS[] = {
      {"mouse_move", InputAction::mouse_move},     {"mouse_click", InputAction::mouse_click},
      {"mouse_double_click", InputAction::mouse_double_click}, {"mouse_scroll", InputAction::mouse_scroll},
      {"mouse_down", InputAction::mouse_down},     {"mouse_up", InputAction::mouse_up},
      {"key_press", InputAction::key_press},       {"key_down", InputAction::key_down},
      {"key_up", InputAction::key_up},             {"hotkey", InputAction::hotkey}};
  const auto* v = o.if_contains("action");
  // A lacking or non-string action is treated like an unknown name.
  if (!v || !v->is_string()) return InputAction::none;
  for (const auto& [name, action] : ACTIONS) {
    if (v->get_string() == name) return action;
  }
  return InputAction::none;
}

}  // namespace

InputEvent parse_input_event(const boost::json::value& record) {
  const auto* o = record.if_object();
  if (!o) throw std::runtime_error("Input event is not an object");
  InputEvent e;
  e.action = action_of(*o);
  switch (e.action) {
    case InputAction::none:
      break;
    case InputAction::mouse_click:
    case InputAction::mouse_double_click:
    case InputAction::mouse_down:
    case InputAction::mouse_up:
      e.button = string_member(*o, "button", "left");
      // Button records need a point as well, so they go on to read x and y.
      [[fallthrough]];
    case InputAction::mouse_move:
      e.x = number_member(*o, "x", true, MAX_COORDINATE);
      e.y = number_member(*o, "y", true, MAX_COORDINATE);
      break;
    case InputAction::mouse_scroll:
      e.x = number_member(*o, "x", false, MAX_COORDINATE);
      e.y = number_member(*o, "y", false, MAX_COORDINATE);
      e.delta = number_member(*o, "delta", false, MAX_SCROLL_NOTCHES);
      break;
    case InputAction::key_press:
    case InputAction::key_down:
    case InputAction::key_up:
      // Exactly one name for these three actions; carry_out_keys relies on it when it takes the
      // front for key_up.
      e.keys.push_back(string_member(*o, "key", nullptr));
      break;
    case InputAction::hotkey: {
      const auto* keys = o->if_contains("keys");
      if (!keys) throw std::runtime_error("Input event lacks \"keys\"");
      if (!keys->is_array()) throw std::runtime_error("Input event member \"keys\" is not a list");
      // An empty list passes and leaves keys empty, so the hotkey presses nothing.
      for (const auto& k : keys->get_array()) {
        if (!k.is_string()) throw std::runtime_error("Input event member \"keys\" holds a non-string");
        e.keys.emplace_back(k.get_string());
      }
      break;
    }
  }
  return e;
}

std::optional<KeyName> parse_key_name(std::string_view name) {
  // Symbol names are tried first; only a name that is none of them must be a single code point, so
  // "a" gives a character and an unknown longer word gives nullopt.
  if (const auto symbol = key_symbol_of_name(name)) return KeyName{symbol, 0};
  const auto cp = single_code_point(name);
  // Control characters (C0, DEL, C1) type nothing.
  if (!cp || *cp < 0x20 || (*cp >= 0x7f && *cp < 0xa0)) return std::nullopt;
  return KeyName{std::nullopt, *cp};
}

}  // namespace zuva
