// From a Tk key event (key symbol and character) to the key name an input event carries. Plain
// functions without a display; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zuva {

// Tk key symbol -> key name, for keys whose name is not the character they type.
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

// False for control, format, surrogate, private-use and unassigned characters and for separators,
// the space excepted.
bool is_printable(char32_t code_point);

// The key name for a key symbol and the event's character (UTF-8): the SPECIAL_KEYS name, else the
// character itself when it is exactly one printable character, else nothing (the key is not sent).
std::optional<std::string> translate_key(std::string_view keysym, std::string_view character);

}  // namespace zuva
