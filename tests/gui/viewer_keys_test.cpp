#include <gtest/gtest.h>

#include <set>

#include "client/gui/key_translation.hpp"

namespace zuva {
namespace {

TEST(ViewerKeys, SpecialKeysAreTheWholeTable) {
  std::set<std::string_view> symbols, names;
  for (const auto& [symbol, name] : SPECIAL_KEYS) symbols.insert(symbol), names.insert(name);
  EXPECT_EQ(symbols.size(), 35u);
  EXPECT_EQ(names.size(), 35u);
  for (int f = 1; f <= 12; ++f) {
    EXPECT_EQ(translate_key("F" + std::to_string(f), ""), "f" + std::to_string(f));
  }
}

TEST(ViewerKeys, TranslatesSymbolsAndPrintableCharacters) {
  struct Case {
    const char* keysym;
    std::string character;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Return", "\r", "enter"},
      {"Escape", "\x1b", "escape"},
      {"Tab", "\t", "tab"},
      {"BackSpace", "\b", "backspace"},
      {"Delete", "\x7f", "delete"},
      {"Insert", "", "insert"},
      {"Home", "", "home"},
      {"End", "", "end"},
      {"Prior", "", "pageup"},
      {"Next", "", "pagedown"},
      {"Up", "", "up"},
      {"Down", "", "down"},
      {"Left", "", "left"},
      {"Right", "", "right"},
      {"Shift_L", "", "shiftleft"},
      {"Shift_R", "", "shiftright"},
      {"Control_L", "", "ctrlleft"},
      {"Control_R", "", "ctrlright"},
      {"Alt_L", "", "altleft"},
      {"Alt_R", "", "altright"},
      {"Caps_Lock", "", "capslock"},
      {"Num_Lock", "", "numlock"},
      {"space", " ", "space"},
      {"a", "a", "a"},
      {"A", "A", "A"},
      {"1", "1", "1"},
      {"braceleft", "{", "{"},
      {"bracketleft", "[", "["},
      {"dollar", "$", "$"},
      {"scaron", "š", "š"},
      {"Cyrillic_zhe", "ж", "ж"},
      {"EuroSign", "€", "€"},
      {"x", "😀", "😀"},               // beyond the BMP, still one character
      {"c", "\x03", std::nullopt},    // Ctrl+C: a control character
      {"x", "\x7f", std::nullopt},
      {"x", "\xC2\x85", std::nullopt},      // NEL, a C1 control
      {"x", "\xC2\xA0", std::nullopt},      // NBSP, a separator
      {"x", "\xE2\x80\x83", std::nullopt},  // EM SPACE
      {"x", "\xE2\x80\xA8", std::nullopt},  // LINE SEPARATOR
      {"x", "\xE2\x80\xA9", std::nullopt},  // PARAGRAPH SEPARATOR
      {"x", "\xE2\x80\x8B", std::nullopt},  // ZERO WIDTH SPACE, a format character
      {"x", "\xC2\xAD", std::nullopt},      // SOFT HYPHEN, a format character
      {"x", "\xEE\x80\x80", std::nullopt},  // private use
      {"x", "\xCD\xB8", std::nullopt},      // U+0378, unassigned
      {"x", "\xCC\x81", "\xCC\x81"},        // a combining mark is printable on its own
      {"x", "e\xCC\x81", std::nullopt},     // but with its base it is two characters
      {"x", "ab", std::nullopt},
      {"x", "", std::nullopt},
      {"Super_L", "", std::nullopt},
      {"x", "\xC3", std::nullopt},          // malformed UTF-8
      {"x", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a real U+FFFD is printable
  };
  for (const auto& c : cases) EXPECT_EQ(translate_key(c.keysym, c.character), c.expected) << c.keysym;
}

TEST(ViewerKeys, PrintableRuleFollowsTheUnicodeCategories) {
  const std::pair<char32_t, bool> cases[] = {
      {U' ', true},     {U'a', true},     {U'~', true},     {0x00, false},    {0x1F, false},   {0x9F, false},
      {0x00A0, false},  {0x3000, false},  {0x200E, false},  {0xFEFF, false},  {0xD800, false}, {0xDFFF, false},
      {0xE000, false},  {0xF8FF, false},  {0x10FFFD, false}, {0xFFFF, false}, {0x0300, true},  {0x1F600, true},
  };
  for (const auto& [cp, printable] : cases) EXPECT_EQ(is_printable(cp), printable) << std::hex << static_cast<std::uint32_t>(cp);
}

}  // namespace
}  // namespace zuva
