// The names input events carry for keys that are not the character they type. Plain constants; any
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace zuva {

// A Tk key symbol and the key name sent for it.
using KeySymbolAndName = std::pair<std::string_view, std::string_view>;

// Tk key symbol -> key name. Tk reports the same symbols on every platform, so the viewer translates
// with this table and the host finds the key by its symbol.
inline constexpr std::array<KeySymbolAndName, 35> SPECIAL_KEYS{{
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

// The names the input2 extension adds. A viewer sends them only to an input2 partner; a host
// understands them from anyone.
inline constexpr std::array<KeySymbolAndName, 46> INPUT2_KEYS{{
    {"Super_L", "winleft"},      {"Super_R", "winright"},        {"Menu", "menu"},
    {"Print", "printscreen"},    {"Pause", "pause"},             {"Scroll_Lock", "scrolllock"},
    {"KP_0", "num0"},            {"KP_1", "num1"},               {"KP_2", "num2"},
    {"KP_3", "num3"},            {"KP_4", "num4"},               {"KP_5", "num5"},
    {"KP_6", "num6"},            {"KP_7", "num7"},               {"KP_8", "num8"},
    {"KP_9", "num9"},            {"KP_Decimal", "numdecimal"},   {"KP_Add", "numadd"},
    {"KP_Subtract", "numsubtract"}, {"KP_Multiply", "nummultiply"}, {"KP_Divide", "numdivide"},
    {"KP_Enter", "numenter"},    {"KP_Home", "numhome"},         {"KP_End", "numend"},
    {"KP_Prior", "numpageup"},   {"KP_Next", "numpagedown"},     {"KP_Up", "numup"},
    {"KP_Down", "numdown"},      {"KP_Left", "numleft"},         {"KP_Right", "numright"},
    {"KP_Begin", "numbegin"},    {"KP_Insert", "numinsert"},     {"KP_Delete", "numdelete"},
    {"KP_Equal", "numequal"},    {"F13", "f13"},                 {"F14", "f14"},
    {"F15", "f15"},              {"F16", "f16"},                 {"F17", "f17"},
    {"F18", "f18"},              {"F19", "f19"},                 {"F20", "f20"},
    {"F21", "f21"},              {"F22", "f22"},                 {"F23", "f23"},
    {"F24", "f24"},
}};

// One column of a table looked up by the other: the name of a symbol, or the symbol of a name.
template <std::size_t N>
constexpr std::optional<std::string_view> look_up_key(const std::array<KeySymbolAndName, N>& table, std::string_view key,
                                                      bool by_name) {
  for (const auto& [symbol, name] : table) {
    if ((by_name ? name : symbol) == key) return by_name ? symbol : name;
  }
  return std::nullopt;
}

// The name of a Tk key symbol: from SPECIAL_KEYS, and from INPUT2_KEYS too when `input2`.
constexpr std::optional<std::string_view> key_name_of_symbol(std::string_view symbol, bool input2) {
  if (const auto name = look_up_key(SPECIAL_KEYS, symbol, false)) return name;
  return input2 ? look_up_key(INPUT2_KEYS, symbol, false) : std::nullopt;
}

// The Tk key symbol of a key name of either table.
constexpr std::optional<std::string_view> key_symbol_of_name(std::string_view name) {
  if (const auto symbol = look_up_key(SPECIAL_KEYS, name, true)) return symbol;
  return look_up_key(INPUT2_KEYS, name, true);
}

}  // namespace zuva
