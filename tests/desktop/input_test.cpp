#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/input/input_event.hpp"
#include "client/input/input_handler.hpp"
// Xlib's macros (Bool, None) must come after the Boost.JSON headers.
#include "support/x11_desk.hpp"
#include "support/stderr_capture.hpp"
#include "support/xvfb.hpp"

#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace zuva {
namespace {

boost::json::value record(const char* json) { return boost::json::parse(json); }

// ---- records, without a display

TEST(InputEventParsing, BadRecordsFail) {
  const char* bad[] = {
      R"([1, 2])",
      R"({"action": "mouse_move", "x": "10", "y": 0})",
      R"({"action": "mouse_move", "x": 10})",
      R"({"action": "mouse_click", "y": 10})",
      R"({"action": "mouse_click", "x": 1, "y": 2, "button": 3})",
      R"({"action": "mouse_double_click", "x": null, "y": 2})",
      R"({"action": "mouse_scroll", "delta": "up"})",
      R"({"action": "mouse_scroll", "x": true})",
      R"({"action": "key_down"})",
      R"({"action": "key_up", "key": 13})",
      R"({"action": "key_press", "key": ["a"]})",
      R"({"action": "hotkey"})",
      R"({"action": "hotkey", "keys": "ctrlleft"})",
      R"({"action": "hotkey", "keys": ["ctrlleft", 7]})",
  };
  for (const char* text : bad) EXPECT_THROW(parse_input_event(record(text)), std::runtime_error) << text;
}

TEST(InputEventParsing, DefaultsAndClamps) {
  const auto click = parse_input_event(record(R"({"action": "mouse_click", "x": 5.9, "y": -3})"));
  EXPECT_EQ(click.action, InputAction::mouse_click);
  EXPECT_EQ(std::make_pair(click.x, click.y), std::make_pair(5, -3));
  EXPECT_EQ(click.button, "left");
  const auto scroll = parse_input_event(record(R"({"action": "mouse_scroll"})"));
  EXPECT_EQ(std::make_tuple(scroll.x, scroll.y, scroll.delta), std::make_tuple(0, 0, 0));
  const auto huge = parse_input_event(record(R"({"action": "mouse_scroll", "x": 1e300, "y": -18446744073709551615, "delta": 99999999999})"));
  EXPECT_EQ(std::make_tuple(huge.x, huge.y, huge.delta), std::make_tuple(MAX_COORDINATE, -MAX_COORDINATE, MAX_SCROLL_NOTCHES));
  const auto big_unsigned = parse_input_event(record(R"({"action": "mouse_move", "x": 18446744073709551615, "y": 0})"));
  EXPECT_EQ(big_unsigned.x, MAX_COORDINATE);
  for (const char* text : {R"({"x": 1})", R"({"action": 4})", R"({"action": "mouse_fly", "x": "a"})"}) {
    EXPECT_EQ(parse_input_event(record(text)).action, InputAction::none) << text;
  }
  const auto hotkey = parse_input_event(record(R"({"action": "hotkey", "keys": ["ctrlleft", "c"]})"));
  EXPECT_EQ(hotkey.keys, (std::vector<std::string>{"ctrlleft", "c"}));
}

TEST(InputEventParsing, KeyNames) {
  struct Case {
    const char* name;
    std::optional<std::size_t> special;
    char32_t character;
    bool known;
  };
  const Case cases[] = {
      {"enter", 0, 0, true},        {"f12", 34, 0, true},          {"space", 22, 0, true},
      {"a", std::nullopt, U'a', true}, {" ", std::nullopt, U' ', true}, {"š", std::nullopt, U'š', true},
      {"😀", std::nullopt, U'😀', true}, {"Enter", std::nullopt, 0, false}, {"ab", std::nullopt, 0, false},
      {"", std::nullopt, 0, false},  {"\t", std::nullopt, 0, false},  {"\x7f", std::nullopt, 0, false},
      {"\xc3", std::nullopt, 0, false}, {"\xc0\xaf", std::nullopt, 0, false}, {"\xed\xa0\x80", std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_key_name(c.name);
    ASSERT_EQ(parsed.has_value(), c.known) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->special, c.special) << c.name;
    if (!c.special) {
      EXPECT_EQ(parsed->character, c.character) << c.name;
    }
  }
  EXPECT_EQ(std::size(SPECIAL_KEY_NAMES), 35u);
}

// ---- injection on a real display

using test::StderrCapture;

struct Seen {
  int type;
  unsigned long detail;  // button number or keysym
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << (s.type == ButtonPress ? "ButtonPress " : s.type == ButtonRelease ? "ButtonRelease "
                : s.type == KeyPress ? "KeyPress " : "KeyRelease ") << std::hex << s.detail << std::dec;
}

class Injection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = new test::XvfbDisplay("1920x1080x24");
    xvfb->make_default();
  }
  static void TearDownTestSuite() { delete xvfb; }
  void SetUp() override {
    client = std::make_unique<test::X11Desk>(xvfb->name());
    window = client->make_window(0, 0, 1920, 1080, ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
    handler = std::make_unique<InputHandler>();
  }

  // The keysym of a key event, read with the event's own modifier state (so shift gives "A").
  static unsigned long keysym_of(XEvent& event) {
    KeySym sym = NoSymbol;
    char text[16];
    XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
    return sym;
  }

  std::vector<Seen> receive(std::size_t count) {
    std::vector<Seen> seen;
    while (seen.size() < count) {
      auto event = client->next_event({ButtonPress, ButtonRelease, KeyPress, KeyRelease});
      if (!event) break;
      seen.push_back({event->type, event->type == ButtonPress || event->type == ButtonRelease
                                       ? event->xbutton.button : keysym_of(*event)});
    }
    return seen;
  }

  // Proves nothing came before it: an Escape press must be the next thing the window sees.
  void expect_nothing_injected(const char* why) {
    handler->handle(record(R"({"action": "key_press", "key": "escape"})"));
    EXPECT_EQ(receive(1), (std::vector<Seen>{{KeyPress, XK_Escape}})) << why;
    receive(1);
  }

  static inline test::XvfbDisplay* xvfb = nullptr;
  std::unique_ptr<test::X11Desk> client;
  Window window = 0;
  std::unique_ptr<InputHandler> handler;
};

TEST_F(Injection, PointerLandsAtTheOffsetPoint) {
  struct Case {
    int offset_x, offset_y;
    const char* event;
    std::pair<int, int> expected;
  };
  const Case cases[] = {
      {800, 0, R"({"action": "mouse_move", "x": 10, "y": 20})", {810, 20}},
      {-640, 0, R"({"action": "mouse_click", "x": 700, "y": 5})", {60, 5}},
      {-640, 0, R"({"action": "mouse_click", "x": 0, "y": 0})", {0, 0}},  // X clamps to the screen
      {1000, 200, R"({"action": "mouse_scroll", "delta": 0})", {1000, 200}},
      {0, 0, R"({"action": "mouse_double_click", "x": 12.7, "y": 30.2})", {12, 30}},
      {0, 0, R"({"action": "mouse_move", "x": 1e12, "y": -5e9})", {1919, 0}},
      {100, 100, R"({"action": "mouse_move", "x": -50, "y": 20000})", {50, 1079}},
  };
  for (const auto& c : cases) {
    handler->set_monitor_offset(c.offset_x, c.offset_y);
    handler->handle(record(c.event));
    EXPECT_EQ(client->pointer_position(), c.expected) << c.event;
  }
}

TEST_F(Injection, ButtonsAndWheelReachTheWindow) {
  struct Case {
    const char* event;
    std::vector<Seen> expected;
  };
  const Case cases[] = {
      {R"({"action": "mouse_click", "x": 10, "y": 10})", {{ButtonPress, 1}, {ButtonRelease, 1}}},
      {R"({"action": "mouse_click", "x": 10, "y": 10, "button": "right"})", {{ButtonPress, 3}, {ButtonRelease, 3}}},
      {R"({"action": "mouse_double_click", "x": 10, "y": 10, "button": "left"})",
       {{ButtonPress, 1}, {ButtonRelease, 1}, {ButtonPress, 1}, {ButtonRelease, 1}}},
      {R"({"action": "mouse_scroll", "x": 10, "y": 10, "delta": 2})",
       {{ButtonPress, 4}, {ButtonRelease, 4}, {ButtonPress, 4}, {ButtonRelease, 4}}},
      {R"({"action": "mouse_scroll", "x": 10, "y": 10, "delta": -1})", {{ButtonPress, 5}, {ButtonRelease, 5}}},
  };
  for (const auto& c : cases) {
    handler->handle(record(c.event));
    EXPECT_EQ(receive(c.expected.size()), c.expected) << c.event;
  }
  StderrCapture log;
  handler->handle(record(R"({"action": "mouse_click", "x": 30, "y": 40, "button": "middle"})"));
  EXPECT_NE(log.finish().find("[WARNING] Unknown button: middle"), std::string::npos);
  EXPECT_EQ(client->pointer_position(), std::make_pair(30, 40));
  expect_nothing_injected("an unknown button clicks nothing");
}

TEST_F(Injection, KeysReachTheWindow) {
  struct Case {
    const char* event;
    std::vector<Seen> expected;
  };
  const Case cases[] = {
      {R"({"action": "key_press", "key": "enter"})", {{KeyPress, XK_Return}, {KeyRelease, XK_Return}}},
      {R"({"action": "key_down", "key": "pagedown"})", {{KeyPress, XK_Next}}},
      {R"({"action": "key_up", "key": "pagedown"})", {{KeyRelease, XK_Next}}},
      {R"({"action": "key_press", "key": "f5"})", {{KeyPress, XK_F5}, {KeyRelease, XK_F5}}},
      {R"({"action": "hotkey", "keys": ["ctrlleft", "altleft", "delete"]})",
       {{KeyPress, XK_Control_L}, {KeyPress, XK_Alt_L}, {KeyPress, XK_Delete},
        {KeyRelease, XK_Delete}, {KeyRelease, XK_Alt_L}, {KeyRelease, XK_Control_L}}},
      {R"({"action": "hotkey", "keys": []})", {}},
  };
  for (const auto& c : cases) {
    handler->handle(record(c.event));
    EXPECT_EQ(receive(c.expected.size()), c.expected) << c.event;
  }
}

// The character a key press types, from its keysym (legacy Latin-2 keysyms included).
char32_t character_of(unsigned long keysym) {
  if (keysym < 0x100) return static_cast<char32_t>(keysym);
  if ((keysym & 0xff000000) == 0x01000000) return static_cast<char32_t>(keysym & 0xffffff);
  if (keysym == XK_scaron) return U'š';
  if (keysym == XK_zcaron) return U'ž';
  return 0;
}

TEST_F(Injection, TypedCharactersArriveWhateverTheLayout) {
  for (const char* key : {"a", "A", "1", "!", "š", "ž", "Ž", "€"}) {
    handler->handle(boost::json::object{{"action", "key_press"}, {"key", key}});
  }
  std::u32string typed;
  while (typed.size() < 8) {
    auto event = client->next_event({KeyPress});
    if (!event) break;
    const char32_t c = character_of(keysym_of(*event));
    if (c != 0 && c != ' ' && keysym_of(*event) != XK_Shift_L) typed += c;
  }
  EXPECT_EQ(typed, U"aA1!šžŽ€");
}

TEST_F(Injection, ShiftHeldByTheViewerDoesNotChangeUnshiftedCharacters) {
  handler->handle(record(R"({"action": "key_down", "key": "shiftleft"})"));
  handler->handle(record(R"({"action": "key_press", "key": "a"})"));
  handler->handle(record(R"({"action": "key_press", "key": "B"})"));
  handler->handle(record(R"({"action": "key_up", "key": "shiftleft"})"));
  std::u32string typed;
  while (auto event = client->next_event({KeyPress}, std::chrono::milliseconds(1000))) {
    const unsigned long sym = keysym_of(*event);
    if (sym == XK_Shift_L) continue;
    typed += character_of(sym);
    if (typed.size() == 2) break;
  }
  EXPECT_EQ(typed, U"aB");
}

TEST_F(Injection, BadRecordsFailAndInjectNothing) {
  const char* bad[] = {
      R"({"action": "mouse_click", "x": "10", "y": 10})",
      R"({"action": "mouse_move", "y": 10})",
      R"({"action": "hotkey", "keys": "ctrlleft"})",
      R"({"action": "key_down"})",
  };
  for (const char* text : bad) EXPECT_THROW(handler->handle(record(text)), std::runtime_error) << text;
  handler->handle(record(R"({"action": "mouse_teleport", "x": 1, "y": 2})"));
  expect_nothing_injected("bad records and unknown actions");
}

TEST_F(Injection, UnknownKeysAreLoggedAndInjectNothing) {
  StderrCapture log;
  handler->handle(record(R"({"action": "key_press", "key": "hyper"})"));
  handler->handle(record(R"({"action": "hotkey", "keys": ["ctrlleft", "bogus"]})"));
  const std::string text = log.finish();
  EXPECT_NE(text.find("[WARNING] Unknown key: hyper"), std::string::npos) << text;
  EXPECT_NE(text.find("[WARNING] Unknown key: bogus"), std::string::npos) << text;
  expect_nothing_injected("unknown keys");
}

TEST_F(Injection, RemappedKeycodesAreGivenBack) {
  const auto unmapped_keycodes = [&] {
    int first = 0, last = 0, per = 0;
    XDisplayKeycodes(client->display(), &first, &last);
    KeySym* syms = XGetKeyboardMapping(client->display(), static_cast<KeyCode>(first), last - first + 1, &per);
    int count = 0;
    for (int k = 0; k <= last - first; ++k) {
      bool empty = true;
      for (int l = 0; l < per; ++l) empty = empty && syms[k * per + l] == NoSymbol;
      count += empty;
    }
    XFree(syms);
    return count;
  };
  const int before = unmapped_keycodes();
  handler->handle(record(R"({"action": "key_press", "key": "ж"})"));
  EXPECT_EQ(unmapped_keycodes(), before - 1);
  handler.reset();
  EXPECT_EQ(unmapped_keycodes(), before);
}

}  // namespace
}  // namespace zuva
