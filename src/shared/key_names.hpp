// The names input events carry for keys that are not the character they type. Plain constants; any
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace zuva {

// Tk key symbol -> key name. Tk reports the same symbols on every platform, so the viewer translates
// with this table and the host resolves a name to its position in it.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 35> SPECIAL_KEYS{{
    {"Return", "enter"},       {"Escape", "escape"},     {"Tab", "tab"},
    {"BackSpace", "backspace"}, {"Delete", "delete"},     {"Insert", "insert"},
    {"Home", "home"},          {"End", "end"},           {"Prior", "pageup"},
    {"Next", "pagedown"},      {"Up", "up"},             {"Down", "down"},
    {"Left", "left"},          {"Right", "right"},       {"Shift_L", "shiftleft"},
    {"Shift_R", "shiftright"}, {"Control_L", "ctrlleft"}, {"Control_R", "ctrlright"},
    {"Alt_L", "altleft"},      {"Alt_R", "altright"},    {"Caps_Lock", "capslock"},
    {"Num_Lock", "numlock"},   {"space", "space"},       {"F1", "f1"},
    {"F2", "f2"},              {"F3", "f3"},             {"F4", "f4"},
    {"F5", "f5"},              {"F6", "f6"},             {"F7", "f7"},
    {"F8", "f8"},              {"F9", "f9"},             {"F10", "f10"},
    {"F11", "f11"},            {"F12", "f12"},
}};

// The key names alone, in the order of SPECIAL_KEYS.
inline constexpr auto SPECIAL_KEY_NAMES = [] {
  std::array<std::string_view, SPECIAL_KEYS.size()> names{};
  for (std::size_t i = 0; i < SPECIAL_KEYS.size(); ++i) names[i] = SPECIAL_KEYS[i].second;
  return names;
}();

}  // namespace zuva
