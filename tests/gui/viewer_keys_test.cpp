/*
 * Tests how Tk key events become the key names and JSON records sent to the host. The first tests
 * call the stateless translation: a keysym, its character, the held modifiers and the partner's
 * input2 flag go in, a name or nothing comes out. The later ones drive ViewerKeyboard, which
 * remembers what each press sent, so that a release goes out under the same name and a lost focus
 * can let go of everything still down.
 */
#include <gtest/gtest.h>

#include <set>

#include <boost/json/serialize.hpp>

#include "client/gui/key_translation.hpp"
#include "client/gui/viewer_keyboard.hpp"

namespace zuva {
namespace {

TEST(ViewerKeys, SpecialKeysAreTheWholeTable) {
  std::set<std::string_view> symbols, names;
  // Sets drop duplicates, so 35 in both means no two of those symbols share a name; a repeated
  // name would leave the second set smaller.
  for (const auto& [symbol, name] : SPECIAL_KEYS) symbols.insert(symbol), names.insert(name);
  EXPECT_EQ(symbols.size(), 35u);
  EXPECT_EQ(names.size(), 35u);
  for (int f = 1; f <= 12; ++f) {
    // Function keys produce no character, so the name has to come from the keysym alone.
    EXPECT_EQ(translate_key("F" + std::to_string(f), ""), "f" + std::to_string(f));
  }
}

TEST(ViewerKeys, TranslatesSymbolsAndPrintableCharacters) {
  struct Case {
    const char* keysym;
    std::string character;
    std::optional<std::string> expected;
  };
  // A keysym with a name of its own wins over its character: Delete with 0x7F gives "delete",
  // while the same byte under "x" gives nothing. Otherwise the character decides, and it must be
  // exactly one printable code point in valid UTF-8, whatever its length in bytes. The keysym "x"
  // in the later rows is just a symbol that has no special name.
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
      {"c", "\x03", std::nullopt},    // a control character without Control or Alt held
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
  // The plain space is the one separator that counts as printable; U+00A0 and U+3000 do not. The
  // pairs D800/DFFF and E000/F8FF are the two ends of the surrogate and private use ranges, so an
  // off-by-one at either end fails here.
  const std::pair<char32_t, bool> cases[] = {
      {U' ', true},     {U'a', true},     {U'~', true},     {0x00, false},    {0x1F, false},   {0x9F, false},
      {0x00A0, false},  {0x3000, false},  {0x200E, false},  {0xFEFF, false},  {0xD800, false}, {0xDFFF, false},
      {0xE000, false},  {0xF8FF, false},  {0x10FFFD, false}, {0xFFFF, false}, {0x0300, true},  {0x1F600, true},
  };
  // The cast makes the stream print the code point as a hexadecimal number instead of being handed
  // a char32_t.
  for (const auto& [cp, printable] : cases) EXPECT_EQ(is_printable(cp), printable) << std::hex << static_cast<std::uint32_t>(cp);
}

TEST(ViewerKeys, ShortcutsSendTheKeysOwnName) {
  // The modifier flags stand in the order Control, Alt, Shift.
  const KeyModifiers control{true, false, false}, alt{false, true, false}, control_shift{true, false, true};
  struct Case {
    const char* keysym;
    std::string character;
    KeyModifiers modifiers;
    std::uint32_t number;
    std::optional<std::string> expected;
  };
  // With Control held, the character arrives as a control code (0x03 for C) or not at all, so the
  // name is taken from the keysym number instead. Latin letters have their own code as number. A
  // Unicode keysym is 0x1000000 plus the code point: 0x1000161 gives U+0161, which is C5 A1 in
  // UTF-8. The older numbers 0x6d3 and 0x1b9 are not of that form and yield nothing.
  const Case cases[] = {
      {"c", "\x03", control, 'c', "c"},
      {"v", "\x16", control, 'v', "v"},
      {"a", "\x01", control, 'a', "a"},
      {"z", "\x1a", control, 'z', "z"},
      {"C", "\x03", control_shift, 'C', "C"},
      {"bracketleft", "\x1b", control, '[', "["},
      {"2", "", control, '2', "2"},
      {"f", "f", alt, 'f', "f"},                       // Alt leaves the character printable
      {"x", "", alt, 'x', "x"},
      {"Cyrillic_es", "\x03", control, 0x6d3, std::nullopt},  // a legacy keysym without a character here
      {"scaron", "", control, 0x1b9, std::nullopt},
      {"x", "", control, 0x1000161, "\xC5\xA1"},      // a Unicode keysym: š
      {"c", "\x03", {}, 'c', std::nullopt},            // a control character with nothing held
      {"Return", "\r", control, 0xff0d, "enter"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate_key(c.keysym, c.character, {false, c.modifiers, c.number}), c.expected) << c.keysym;
  }
}

TEST(ViewerKeys, Input2NamesOnlyForAnInput2Partner) {
  struct Case {
    const char* keysym;
    std::string character;
    std::optional<std::string> base, input2;
  };
  // A base partner gets a keypad key only as the character it typed: KP_1 sends "1", but KP_End,
  // with no character, sends nothing. An input2 partner gets the key itself, "num1" or "numend",
  // so the character no longer matters.
  const Case cases[] = {
      {"Super_L", "", std::nullopt, "winleft"},    {"Super_R", "", std::nullopt, "winright"},
      {"Menu", "", std::nullopt, "menu"},          {"Print", "", std::nullopt, "printscreen"},
      {"Pause", "", std::nullopt, "pause"},        {"Scroll_Lock", "", std::nullopt, "scrolllock"},
      {"KP_1", "1", "1", "num1"},                  {"KP_End", "", std::nullopt, "numend"},
      {"KP_Add", "+", "+", "numadd"},              {"KP_Enter", "\r", std::nullopt, "numenter"},
      {"F13", "", std::nullopt, "f13"},            {"F24", "", std::nullopt, "f24"},
      {"Insert", "", "insert", "insert"},          {"a", "a", "a", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate_key(c.keysym, c.character, {false, {}, 0}), c.base) << c.keysym;
    // The first field is the input2 flag; everything else equals the call above, so any difference
    // in the result comes from the flag.
    EXPECT_EQ(translate_key(c.keysym, c.character, {true, {}, 0}), c.input2) << c.keysym;
  }
  std::set<std::string_view> names;
  for (const auto& [symbol, name] : SPECIAL_KEYS) names.insert(name);
  // insert() reports false for a name already present, so this fails if an input2 name repeats a
  // special key's name or another input2 name.
  for (const auto& [symbol, name] : INPUT2_KEYS) EXPECT_TRUE(names.insert(name).second) << name;
}

// Comparing serialized text also pins the order of the fields, since a Boost.JSON object keeps its
// insertion order.
std::vector<std::string> texts(const std::vector<boost::json::object>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(boost::json::serialize(r));
  return out;
}

TEST(ViewerKeyboardState, WhatEachKeyEventSends) {
  ViewerKeyboard keyboard;
  const KeyModifiers control_alt{true, true, false};
  struct Step {
    bool press;
    TkKeyEvent event;
    std::vector<std::string> expected;
  };
  // The steps share one keyboard, so their order matters. A release is matched by keycode, the
  // third field, not by its symbol: keycode 38 goes down as "a", then as "A", and its release,
  // though it says "a", sends "A" up.
  const std::vector<Step> steps = {
      {true, {"Control_L", "", 37, 0xffe3, {}}, {R"({"action":"key_down","key":"ctrlleft"})"}},
      {true, {"c", "\x03", 54, 'c', {true, false, false}}, {R"({"action":"key_down","key":"c"})"}},
      {false, {"c", "", 54, 'c', {true, false, false}}, {R"({"action":"key_up","key":"c"})"}},
      // A composed character: no keycode, so no release could be matched; it goes down and up at once.
      {true, {"eacute", "\xC3\xA9", 0, 0xe9, {}}, {"{\"action\":\"key_down\",\"key\":\"\xC3\xA9\"}", "{\"action\":\"key_up\",\"key\":\"\xC3\xA9\"}"}},
      {true, {"a", "a", 38, 'a', {}}, {R"({"action":"key_down","key":"a"})"}},
      {true, {"a", "a", 38, 'a', {}}, {R"({"action":"key_down","key":"a"})"}},  // autorepeat
      // The same key pressed under another name: the first one's release never came.
      {true, {"A", "A", 38, 'A', {false, false, true}}, {R"({"action":"key_up","key":"a"})", R"({"action":"key_down","key":"A"})"}},
      {false, {"a", "", 38, 'a', {}}, {R"({"action":"key_up","key":"A"})"}},
      {false, {"d", "", 40, 'd', {}}, {}},  // never pressed, no character: nothing to name it by
      {true, {"Alt_L", "", 64, 0xffe9, {true, false, false}}, {R"({"action":"key_down","key":"altleft"})"}},
      // Ctrl+Alt+End: the host's Ctrl+Alt+Del; the release goes under the same name.
      {true, {"End", "", 115, 0xff57, control_alt}, {R"({"action":"key_down","key":"delete"})"}},
      {false, {"End", "", 115, 0xff57, control_alt}, {R"({"action":"key_up","key":"delete"})"}},
      {true, {"F5", "", 71, 0xffc2, control_alt}, {R"({"action":"key_down","key":"f5"})"}},
  };
  // After the last step the keycodes 37, 64 and 71 are still down, as ctrlleft, altleft and f5;
  // the release_all() check below depends on exactly these.
  for (const auto& step : steps) {
    EXPECT_EQ(texts(step.press ? keyboard.press(step.event) : keyboard.release(step.event)), step.expected)
        << step.event.symbol;
  }
  // Focus lost: everything still down goes up, last pressed first, and only once.
  EXPECT_EQ(texts(keyboard.release_all()),
            (std::vector<std::string>{R"({"action":"key_up","key":"f5"})", R"({"action":"key_up","key":"altleft"})",
                                      R"({"action":"key_up","key":"ctrlleft"})"}));
  EXPECT_TRUE(keyboard.release_all().empty());
  // These records come from a free function and owe nothing to the keyboard above. The keys go up
  // in the reverse order of going down.
  EXPECT_EQ(texts(ctrl_alt_del_records()),
            (std::vector<std::string>{R"({"action":"key_down","key":"ctrlleft"})", R"({"action":"key_down","key":"altleft"})",
                                      R"({"action":"key_down","key":"delete"})", R"({"action":"key_up","key":"delete"})",
                                      R"({"action":"key_up","key":"altleft"})", R"({"action":"key_up","key":"ctrlleft"})"}));
}

TEST(ViewerKeyboardState, CtrlAltShiftIsTheViewersOwn) {
  struct Case {
    const char* symbol;
    KeyModifiers held;
    bool completes;
  };
  // The held flags describe the moment before the press, so the key must supply the one modifier
  // still missing. Meta_L counts as Alt here. Shift_R with only Control held leaves Alt missing,
  // and "a" completes nothing even with all three held.
  const Case cases[] = {
      {"Shift_L", {true, true, false}, true},   {"Control_R", {false, true, true}, true},
      {"Alt_L", {true, false, true}, true},     {"Meta_L", {true, false, true}, true},
      {"Shift_R", {true, false, false}, false}, {"Alt_R", {false, false, true}, false},
      {"a", {true, true, true}, false},         {"Control_L", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ViewerKeyboard::completes_release_combination({c.symbol, "", 50, 0, c.held}), c.completes) << c.symbol;
  }
}

}  // namespace
}  // namespace zuva
