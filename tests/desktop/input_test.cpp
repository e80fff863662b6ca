/*
 * Checks how remote input records travel from JSON text to X events in a window. The first part
 * needs no display: it feeds records to the parser, key names to their lookup and hand-made times
 * to the double-click rule. The second part starts a virtual X server, injects records through a
 * handler and reads the result through a separate client. Checks there read a fixed number of
 * events in order, and show that nothing came by sending a marker key that must be the next event.
 * Locks and layouts live in the server and outlast a test, so the tests that change them put them
 * back.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/input/double_click.hpp"
#include "client/input/input_event.hpp"
#include "client/input/input_handler.hpp"
#include "shared/utf8.hpp"
// Xlib's macros (Bool, None) must come after the Boost.JSON headers.
#include "support/process.hpp"
#include "support/stderr_capture.hpp"
#include "support/x11_desk.hpp"
#include "support/xvfb.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <thread>

namespace zuva {
namespace {

// Throws on malformed JSON, and that error is itself a std::runtime_error. A text in a list of bad
// records must therefore be valid JSON, or the parse error would satisfy the expected throw before
// the code under test runs.
boost::json::value record(const char* json) { return boost::json::parse(json); }

// ---- records, without a display

TEST(InputEventParsing, BadRecordsFail) {
  // Each text parses as JSON but breaks one rule: it is not an object, lacks a field its action
  // needs, or holds a value of the wrong type. Numbers in strings are not converted, and null does
  // not count as a missing value.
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
  // Fractions are cut off, so 5.9 becomes 5, and a negative coordinate is kept as it is. A missing
  // button means the left one.
  const auto click = parse_input_event(record(R"({"action": "mouse_click", "x": 5.9, "y": -3})"));
  EXPECT_EQ(click.action, InputAction::mouse_click);
  EXPECT_EQ(std::make_pair(click.x, click.y), std::make_pair(5, -3));
  EXPECT_EQ(click.button, "left");
  const auto scroll = parse_input_event(record(R"({"action": "mouse_scroll"})"));
  EXPECT_EQ(std::make_tuple(scroll.x, scroll.y, scroll.delta), std::make_tuple(0, 0, 0));
  // Each number overflows in its own way: 1e300 is a double, the negative one is too low for a
  // signed 64-bit integer, and 99999999999 fits 64 bits but not a 32-bit int. They must stop at
  // the limits; a plain cast could wrap or be undefined.
  const auto huge = parse_input_event(record(R"({"action": "mouse_scroll", "x": 1e300, "y": -18446744073709551615, "delta": 99999999999})"));
  EXPECT_EQ(std::make_tuple(huge.x, huge.y, huge.delta), std::make_tuple(MAX_COORDINATE, -MAX_COORDINATE, MAX_SCROLL_NOTCHES));
  // This is the largest unsigned 64-bit value, which Boost.JSON stores as a third kind of number
  // beside int64 and double. Read as signed it would be -1, so it needs its own range check.
  const auto big_unsigned = parse_input_event(record(R"({"action": "mouse_move", "x": 18446744073709551615, "y": 0})"));
  EXPECT_EQ(big_unsigned.x, MAX_COORDINATE);
  // An action that is missing, not a string or unknown gives none and does not throw. The last
  // text also has a bad x, which shows that fields are not checked once the action is unknown.
  for (const char* text : {R"({"x": 1})", R"({"action": 4})", R"({"action": "mouse_fly", "x": "a"})"}) {
    EXPECT_EQ(parse_input_event(record(text)).action, InputAction::none) << text;
  }
  const auto hotkey = parse_input_event(record(R"({"action": "hotkey", "keys": ["ctrlleft", "c"]})"));
  EXPECT_EQ(hotkey.keys, (std::vector<std::string>{"ctrlleft", "c"}));
}

TEST(InputEventParsing, KeyNames) {
  struct Case {
    const char* name;
    std::optional<std::string_view> symbol;
    char32_t character;
    bool known;
  };
  // A known name yields either an X keysym name or a single character. Names are case-sensitive,
  // so "Enter" is unknown, and X's own "Super_L" is not accepted as input. Control characters are
  // refused, and so is broken UTF-8: a cut-off sequence (c3), an overlong form (c0 af) and an
  // encoded surrogate (ed a0 80).
  const Case cases[] = {
      {"enter", "Return", 0, true},   {"f12", "F12", 0, true},       {"space", "space", 0, true},
      {"winleft", "Super_L", 0, true}, {"num1", "KP_1", 0, true},    {"f24", "F24", 0, true},
      {"printscreen", "Print", 0, true}, {"numenter", "KP_Enter", 0, true},
      {"a", std::nullopt, U'a', true}, {" ", std::nullopt, U' ', true}, {"š", std::nullopt, U'š', true},
      {"😀", std::nullopt, U'😀', true}, {"Enter", std::nullopt, 0, false}, {"ab", std::nullopt, 0, false},
      {"", std::nullopt, 0, false},  {"\t", std::nullopt, 0, false},  {"\x7f", std::nullopt, 0, false},
      {"\xc3", std::nullopt, 0, false}, {"\xc0\xaf", std::nullopt, 0, false}, {"\xed\xa0\x80", std::nullopt, 0, false},
      {"Super_L", std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_key_name(c.name);
    ASSERT_EQ(parsed.has_value(), c.known) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->symbol, c.symbol) << c.name;
    // The character is compared only where no symbol is expected, so the 0 in the rows with a
    // symbol is just a filler.
    if (!c.symbol) {
      EXPECT_EQ(parsed->character, c.character) << c.name;
    }
  }
}

TEST(InputEventParsing, PressAndReleaseOfAButton) {
  const auto down = parse_input_event(record(R"({"action": "mouse_down", "x": 3, "y": 4, "button": "middle"})"));
  EXPECT_EQ(down.action, InputAction::mouse_down);
  EXPECT_EQ(std::make_tuple(down.x, down.y, down.button), std::make_tuple(3, 4, std::string("middle")));
  const auto up = parse_input_event(record(R"({"action": "mouse_up", "x": 3, "y": 4})"));
  EXPECT_EQ(up.action, InputAction::mouse_up);
  EXPECT_EQ(up.button, "left");
  EXPECT_THROW(parse_input_event(record(R"({"action": "mouse_up", "x": 3})")), std::runtime_error);
}

TEST(DoubleClickRule, ADoubleClickAfterItsFirstClickIsOneMoreClick) {
  using namespace std::chrono_literals;
  // Time points are built from plain milliseconds and passed in, so the test neither sleeps nor
  // depends on the speed of the machine.
  const auto at = [](int ms) { return DoubleClickRule::Clock::time_point(std::chrono::milliseconds(ms)); };
  const auto event = [](InputAction action, int x, const char* button) {
    InputEvent e;
    e.action = action, e.x = x, e.y = 7, e.button = button;
    return e;
  };
  struct Step {
    InputAction action;
    int x;
    const char* button;
    int at_ms;
    int clicks;
  };
  // The steps share one rule object, so their order matters. The click at 0 is used up by the
  // double click at 300, which adds one click; the one at 350 then finds no first click and counts
  // as two. The limit is inclusive: 4000 to 4400 is exactly 400 ms and still pairs, while 2000 to
  // 2401 is 401 ms and does not.
  const std::vector<Step> steps = {
      {InputAction::mouse_click, 10, "left", 0, 1},
      {InputAction::mouse_double_click, 10, "left", 300, 1},     // the second press of a double click
      {InputAction::mouse_double_click, 10, "left", 350, 2},     // no click before it: a whole one
      {InputAction::mouse_click, 10, "left", 1000, 1},
      {InputAction::mouse_double_click, 11, "left", 1100, 2},    // another point
      {InputAction::mouse_click, 10, "left", 2000, 1},
      {InputAction::mouse_double_click, 10, "left", 2401, 2},    // too late
      {InputAction::mouse_click, 10, "right", 3000, 1},
      {InputAction::mouse_double_click, 10, "left", 3100, 2},    // another button
      {InputAction::mouse_click, 10, "left", 4000, 1},
      {InputAction::mouse_double_click, 10, "left", 4400, 1},    // just in time
  };
  DoubleClickRule rule(400ms);
  for (const auto& step : steps) {
    EXPECT_EQ(rule.clicks(event(step.action, step.x, step.button), at(step.at_ms)), step.clicks) << step.at_ms;
  }
}

// ---- injection on a real display

using test::StderrCapture;

// One received event, reduced to what the tests compare. For MotionNotify the detail holds the
// mask of the buttons held during the move.
struct Seen {
  int type;
  unsigned long detail;  // button number or keysym
  bool operator==(const Seen&) const = default;
};

// Lets gtest print readable events when a comparison fails. The detail is in hex, as keysyms are
// usually listed, and the stream is set back to decimal afterwards.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << (s.type == ButtonPress ? "ButtonPress " : s.type == ButtonRelease ? "ButtonRelease "
                : s.type == KeyPress ? "KeyPress " : s.type == KeyRelease ? "KeyRelease " : "MotionNotify ")
            << std::hex << s.detail << std::dec;
}

// The character a key press types, from its keysym (legacy Latin-2 keysyms included).
char32_t character_of(unsigned long keysym) {
  // Latin-1 keysyms equal their code points, and Unicode keysyms are 0x01000000 plus the code
  // point, so 0x1000436 gives U+0436. A keysym outside these cases gives 0, which ends up in the
  // typed text as a wrong character and is not dropped.
  if (keysym < 0x100) return static_cast<char32_t>(keysym);
  if ((keysym & 0xff000000) == 0x01000000) return static_cast<char32_t>(keysym & 0xffffff);
  if (keysym == XK_scaron) return U'š';
  if (keysym == XK_zcaron) return U'ž';
  return 0;
}

// Each test gets a fresh client, window and handler, while the X server is started once and shared
// by the suite. The window covers the whole 1920x1080 screen, so a click lands in it wherever the
// pointer goes.
class Injection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    XInitThreads();  // as the program does: a reader thread shares Xlib with the injecting one
    xvfb = new test::XvfbDisplay("1920x1080x24");
    // The handler is constructed without a display name, so the test server has to be the default
    // one before SetUp first runs.
    xvfb->make_default();
  }
  static void TearDownTestSuite() { delete xvfb; }
  void SetUp() override {
    client = std::make_unique<test::X11Desk>(xvfb->name());
    window = client->make_window(0, 0, 1920, 1080, ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
    // Like an application that has been running a while: it has read its keyboard map, and its
    // request to hear of the map's changes has reached the server.
    XkbKeycodeToKeysym(client->display(), 38, 0, 0);
    XSync(client->display(), False);
    // Created last, so that any change it makes to the keyboard map comes after the client has
    // begun to listen for such changes.
    handler = std::make_unique<InputHandler>();
  }

  // The keysym of a key event, read with the event's own modifier state (so shift gives "A").
  static unsigned long keysym_of(XEvent& event) {
    // The lookup applies the event's Shift and lock state to the client's copy of the keyboard
    // map. The text buffer is there only because the call wants one; sym stays NoSymbol if the key
    // has no meaning.
    KeySym sym = NoSymbol;
    char text[16];
    XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
    return sym;
  }

  // Reads up to count events and returns fewer if they stop coming, so a lost event shows as a
  // mismatch and not as a hang. Extra events are not noticed here: they stay queued for the next
  // read, which is why expect_nothing_injected follows where surplus input matters.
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

  // The characters of the next key presses, modifier keys left out.
  std::u32string typed(std::size_t count) {
    std::u32string text;
    while (text.size() < count) {
      auto event = client->next_event({KeyPress});
      if (!event) break;
      const unsigned long sym = keysym_of(*event);
      // Modifier presses made only to reach a character, such as Shift for "A", do not use up the
      // count.
      if (IsModifierKey(sym)) continue;
      text += character_of(sym);
    }
    return text;
  }

  // Proves nothing came before it: an Escape press must be the next thing the window sees.
  void expect_nothing_injected(const char* why) {
    handler->handle(record(R"({"action": "key_press", "key": "escape"})"));
    EXPECT_EQ(receive(1), (std::vector<Seen>{{KeyPress, XK_Escape}})) << why;
    // Takes the release of Escape out of the queue, so that a following check starts clean.
    receive(1);
  }

  // Owned by the suite: made in SetUpTestSuite and deleted in TearDownTestSuite, after the last
  // test's client and handler are gone.
  static inline test::XvfbDisplay* xvfb = nullptr;
  std::unique_ptr<test::X11Desk> client;
  Window window = 0;
  // Declared after the client, so it is destroyed first and its cleanup runs while the client is
  // still connected.
  std::unique_ptr<InputHandler> handler;
};

TEST_F(Injection, PointerLandsAtTheOffsetPoint) {
  struct Case {
    int offset_x, offset_y;
    const char* event;
    std::pair<int, int> expected;
  };
  // The expected point is the record's point plus the offset, cut to the screen: 10 + 800 gives
  // 810, 700 - 640 gives 60, and 20000 + 100 ends at 1079. A scroll without coordinates counts as
  // (0, 0) and still moves the pointer, here to the offset itself.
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
  // X reports the wheel as buttons, 4 for up and 5 for down, with a press and a release for each
  // notch. A delta of 2 therefore makes four events.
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
  // The capture has to begin before the record is handled. The button is looked at apart from the
  // move: the pointer still goes to (30, 40), though no button is pressed.
  StderrCapture log;
  handler->handle(record(R"({"action": "mouse_click", "x": 30, "y": 40, "button": "back"})"));
  EXPECT_NE(log.finish().find("[WARNING] Unknown button: back"), std::string::npos);
  EXPECT_EQ(client->pointer_position(), std::make_pair(30, 40));
  expect_nothing_injected("an unknown button clicks nothing");
}

TEST_F(Injection, KeysReachTheWindow) {
  struct Case {
    const char* event;
    std::vector<Seen> expected;
  };
  // Cases run in order on one handler, so the key_down of pagedown is ended by the key_up after
  // it. A hotkey presses its keys in the order given and releases them in reverse, which keeps the
  // modifiers held around the last key.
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

TEST_F(Injection, TypedCharactersArriveWhateverTheLayout) {
  for (const char* key : {"a", "A", "1", "!", "š", "ž", "Ž", "€"}) {
    handler->handle(boost::json::object{{"action", "key_press"}, {"key", key}});
  }
  EXPECT_EQ(typed(8), U"aA1!šžŽ€");
}

TEST_F(Injection, ShiftHeldByTheViewerDoesNotChangeUnshiftedCharacters) {
  // Keysyms are read with the modifiers in force at the press, so getting "a" shows that the held
  // Shift was out of effect at that moment. "B" then shows that Shift still works when the
  // character needs it.
  handler->handle(record(R"({"action": "key_down", "key": "shiftleft"})"));
  handler->handle(record(R"({"action": "key_press", "key": "a"})"));
  handler->handle(record(R"({"action": "key_press", "key": "B"})"));
  handler->handle(record(R"({"action": "key_up", "key": "shiftleft"})"));
  EXPECT_EQ(typed(2), U"aB");
}

TEST_F(Injection, BadRecordsFailAndInjectNothing) {
  const char* bad[] = {
      R"({"action": "mouse_click", "x": "10", "y": 10})",
      R"({"action": "mouse_move", "y": 10})",
      R"({"action": "hotkey", "keys": "ctrlleft"})",
      R"({"action": "key_down"})",
  };
  for (const char* text : bad) EXPECT_THROW(handler->handle(record(text)), std::runtime_error) << text;
  // Unlike the malformed records above, an unknown action returns without throwing, and the same
  // handler goes on working after the earlier failures.
  handler->handle(record(R"({"action": "mouse_teleport", "x": 1, "y": 2})"));
  expect_nothing_injected("bad records and unknown actions");
}

TEST_F(Injection, UnknownKeysAreLoggedAndInjectNothing) {
  StderrCapture log;
  handler->handle(record(R"({"action": "key_press", "key": "hyper"})"));
  // One unknown name cancels the whole hotkey. If Control were pressed before the names are
  // checked, the marker key at the end would not be the next event.
  handler->handle(record(R"({"action": "hotkey", "keys": ["ctrlleft", "bogus"]})"));
  // A name from the network cannot forge a log line of its own.
  handler->handle(record(R"({"action": "key_press", "key": "x\n2026-01-01 00:00:00,000 [ERROR] forged"})"));
  const std::string text = log.finish();
  EXPECT_NE(text.find("[WARNING] Unknown key: hyper"), std::string::npos) << text;
  EXPECT_NE(text.find("[WARNING] Unknown key: bogus"), std::string::npos) << text;
  // The raw string holds \n as a JSON escape, which the parser turns into a real newline. The log
  // must show it as the four characters \x0a, so the name stays on the line of its own warning.
  EXPECT_NE(text.find("[WARNING] Unknown key: x\\x0a2026-01-01"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n2026-01-01 00:00:00,000 [ERROR] forged"), std::string::npos) << text;
  expect_nothing_injected("unknown keys");
}

TEST_F(Injection, RemappedKeycodesAreGivenBack) {
  // Counts the keycodes whose columns are all NoSymbol. The table is flat, with per keysyms for
  // each keycode, so column l of row k is at k * per + l. It is fetched from the server on each
  // call and so includes changes made by the handler's connection.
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
  // Typing a character the layout lacks takes one empty keycode, which stays bound after the key
  // is released. Destroying the handler must empty it again, or each session would leave fewer
  // spare keycodes on the host.
  EXPECT_EQ(unmapped_keycodes(), before - 1);
  handler.reset();
  EXPECT_EQ(unmapped_keycodes(), before);
}

TEST_F(Injection, NothingStaysDown) {
  struct Case {
    const char* how;
    std::function<void()> release;
  };
  // The order matters: the process exit case leaves a handler that injects nothing more, so it has
  // to come last. The destruction case leaves a null pointer, which the loop replaces before the
  // next round.
  const Case cases[] = {
      {"release_all", [&] { handler->release_all(); }},
      {"destruction", [&] { handler.reset(); }},
      {"process exit", [&] { release_all_input_handlers(); }},
  };
  for (const auto& c : cases) {
    if (!handler) handler = std::make_unique<InputHandler>();
    for (const char* key : {"ctrlleft", "altleft", "shiftright", "a", "é", "num5"}) {
      handler->handle(boost::json::object{{"action", "key_down"}, {"key", key}});
    }
    handler->handle(record(R"({"action": "mouse_down", "x": 5, "y": 5, "button": "left"})"));
    handler->handle(record(R"({"action": "mouse_down", "x": 5, "y": 5, "button": "middle"})"));
    // Six keys were asked for and exactly six must be down, so a modifier pressed just to reach
    // one of them and left held would show as a seventh.
    EXPECT_EQ(client->keys_down().size(), 6u) << c.how;
    EXPECT_EQ(client->buttons_down(), unsigned(Button1Mask | Button2Mask)) << c.how;
    c.release();
    EXPECT_EQ(client->keys_down(), std::vector<int>{}) << c.how;
    EXPECT_EQ(client->buttons_down(), 0u) << c.how;
    // Empties the queue until 50 ms pass without an event; leftovers would otherwise be taken for
    // input by the check at the end of the test.
    while (client->next_event({KeyPress, KeyRelease, ButtonPress, ButtonRelease}, std::chrono::milliseconds(50))) {
    }
  }
  // After the exit path's release the handler injects nothing more.
  handler->handle(record(R"({"action": "key_down", "key": "ctrlleft"})"));
  EXPECT_TRUE(client->keys_down().empty());
  handler.reset();
  handler = std::make_unique<InputHandler>();
  expect_nothing_injected("a handler released at exit");
}

// Locks or unlocks modifiers on the server, as the host's own user would with Caps Lock.
void lock_modifiers(Display* display, unsigned int mask, bool on) {
  // Only the bits in mask are changed, and they are set or cleared together; a mask of 0 changes
  // nothing. The sync makes the server apply the lock before a handler injects over its own
  // connection.
  XkbLockModifiers(display, XkbUseCoreKbd, mask, on ? mask : 0);
  XSync(display, False);
}

TEST_F(Injection, TheHostTypesWhatTheViewerTypedWhateverItsLocks) {
  // Caps Lock has a fixed modifier bit, but the bit for Num Lock depends on the keyboard map and
  // has to be looked up. Zero would mean the map has none, and the Num Lock cases would then test
  // nothing.
  const unsigned int num_lock = XkbKeysymToModifiers(client->display(), XK_Num_Lock);
  ASSERT_NE(num_lock, 0u);
  struct Case {
    unsigned int locked;
    std::vector<const char*> keys;
    std::vector<unsigned long> expected;
  };
  // Each key must give the same keysym whatever the locks: "b" stays lower case under Caps Lock,
  // num1 is a digit with Num Lock off, and numend is End with it on. 0x1000436 and 0x1000416 are
  // the Unicode keysyms of the small and capital Cyrillic letter.
  const Case cases[] = {
      {LockMask, {"A", "b", "C", "ж", "Ж", "1", "!"}, {'A', 'b', 'C', 0x1000436, 0x1000416, '1', '!'}},
      {0, {"A", "b", "C"}, {'A', 'b', 'C'}},
      {num_lock, {"num1", "numend", "num0", "numdecimal"}, {XK_KP_1, XK_KP_End, XK_KP_0, XK_KP_Decimal}},
      {0, {"num1", "numend", "num7", "numhome"}, {XK_KP_1, XK_KP_End, XK_KP_7, XK_KP_Home}},
      {LockMask | num_lock, {"x", "num9", "Y"}, {'x', XK_KP_9, 'Y'}},
  };
  for (const auto& c : cases) {
    // Both locks are cleared first, so that a case starts from its own state and not from that of
    // the case before it.
    lock_modifiers(client->display(), LockMask | num_lock, false);
    lock_modifiers(client->display(), c.locked, true);
    for (const char* key : c.keys) handler->handle(boost::json::object{{"action", "key_press"}, {"key", key}});
    std::vector<unsigned long> seen;
    while (seen.size() < c.expected.size()) {
      auto event = client->next_event({KeyPress});
      if (!event) break;
      if (!IsModifierKey(keysym_of(*event))) seen.push_back(keysym_of(*event));
    }
    EXPECT_EQ(seen, c.expected) << "locked " << c.locked;
    XkbStateRec state;
    XkbGetState(client->display(), XkbUseCoreKbd, &state);
    EXPECT_EQ(state.locked_mods, c.locked) << "the host's locks are as they were";
  }
  lock_modifiers(client->display(), LockMask | num_lock, false);
}

TEST_F(Injection, ShortcutsUnderCapsLockStayUnshifted) {
  lock_modifiers(client->display(), LockMask, true);
  handler->handle(record(R"({"action": "key_down", "key": "ctrlleft"})"));
  for (const char* key : {"c", "v", "a", "z"}) handler->handle(boost::json::object{{"action", "key_press"}, {"key", key}});
  handler->handle(record(R"({"action": "key_up", "key": "ctrlleft"})"));
  std::string letters;
  while (letters.size() < 4) {
    auto event = client->next_event({KeyPress});
    if (!event) break;
    if (IsModifierKey(keysym_of(*event))) continue;
    // Control must be set and Shift must not: Ctrl+Shift+C is a different shortcut from Ctrl+C in
    // many applications.
    EXPECT_EQ(event->xkey.state & (ShiftMask | ControlMask), unsigned(ControlMask));
    // Reads the unshifted keysym of the key itself, because Caps Lock is on and the event's own
    // state could turn the letter into a capital.
    KeySym plain = XkbKeycodeToKeysym(client->display(), static_cast<KeyCode>(event->xkey.keycode), 0, 0);
    letters += static_cast<char>(plain);
  }
  EXPECT_EQ(letters, "cvaz");
  lock_modifiers(client->display(), LockMask, false);
}

TEST_F(Injection, TheActiveLayoutGroupIsUsed) {
  const std::string display = xvfb->name();
  ASSERT_EQ(test::run_command({"setxkbmap", "-display", display, "-layout", "us,rs"}).exit_code, 0);
  client->next_event({MappingNotify}, std::chrono::milliseconds(500));
  XkbLockGroup(client->display(), XkbUseCoreKbd, 1);
  XSync(client->display(), False);
  // The handler from SetUp was made under the earlier layout; this one starts with both layouts
  // loaded and the second group, rs, active. The expected text mixes Latin and Cyrillic letters,
  // so the active group alone cannot supply it.
  handler = std::make_unique<InputHandler>();
  for (const char* key : {"a", "b", "c", "ж", "A", "1", "š"}) {
    handler->handle(boost::json::object{{"action", "key_press"}, {"key", key}});
  }
  EXPECT_EQ(typed(7), U"abcжA1š");
  XkbStateRec state;
  XkbGetState(client->display(), XkbUseCoreKbd, &state);
  EXPECT_EQ(state.group, 1) << "the host's group is as it was";
  // Destroyed while the two-group layout is still loaded, because a handler changes the keyboard
  // map when it gives back its keycodes.
  handler.reset();
  ASSERT_EQ(test::run_command({"setxkbmap", "-display", display, "-layout", "us"}).exit_code, 0);
}

TEST_F(Injection, ButtonsPressedAndReleasedApart) {
  struct Case {
    std::vector<const char*> events;
    std::vector<Seen> expected;
  };
  const Case cases[] = {
      // Selecting text by dragging: press, moves with the button down, release at the end.
      {{R"({"action": "mouse_down", "x": 10, "y": 10, "button": "left"})",
        R"({"action": "mouse_move", "x": 60, "y": 12})", R"({"action": "mouse_move", "x": 120, "y": 14})",
        R"({"action": "mouse_up", "x": 120, "y": 14, "button": "left"})"},
       {{ButtonPress, 1}, {MotionNotify, Button1Mask}, {MotionNotify, Button1Mask}, {ButtonRelease, 1}}},
      {{R"({"action": "mouse_down", "x": 30, "y": 30, "button": "middle"})",
        R"({"action": "mouse_up", "x": 30, "y": 30, "button": "middle"})"},
       {{ButtonPress, 2}, {ButtonRelease, 2}}},
      {{R"({"action": "mouse_down", "x": 30, "y": 30, "button": "right"})",
        R"({"action": "mouse_up", "x": 31, "y": 30, "button": "right"})"},
       {{ButtonPress, 3}, {MotionNotify, Button3Mask}, {ButtonRelease, 3}}},
      {{R"({"action": "mouse_click", "x": 40, "y": 40, "button": "middle"})"}, {{ButtonPress, 2}, {ButtonRelease, 2}}},
  };
  // Moves with a button down: the drag itself.
  XSelectInput(client->display(), window, ButtonPressMask | ButtonReleaseMask | ButtonMotionMask);
  // The new mask replaces the one the window was made with, so key events no longer arrive, and
  // moves are reported only while a button is held. The sync puts it in force before the first
  // press.
  XSync(client->display(), False);
  for (const auto& c : cases) {
    for (const char* e : c.events) handler->handle(record(e));
    std::vector<Seen> seen;
    std::pair<int, int> last_point{-1, -1};
    while (seen.size() < c.expected.size()) {
      auto event = client->next_event({ButtonPress, ButtonRelease, MotionNotify});
      if (!event) break;
      // A release is moved to its point first, which may be where the pointer already is.
      const std::pair<int, int> point{event->xbutton.x_root, event->xbutton.y_root};
      // Drops a move that does not change the point. The drag ends with a move to (120, 14) and a
      // release there, so a repeated move before the release must not count as a third one. The
      // point is read through xbutton for moves too, since both event structs lay out these fields
      // alike.
      if (event->type == MotionNotify && std::exchange(last_point, point) == point) continue;
      last_point = point;
      // Only the three button bits are kept, so held modifiers or locks cannot spoil the
      // comparison.
      seen.push_back({event->type, event->type == MotionNotify ? event->xmotion.state & (Button1Mask | Button2Mask | Button3Mask)
                                                               : event->xbutton.button});
    }
    EXPECT_EQ(seen, c.expected) << c.events.front();
  }
}

TEST_F(Injection, ADoubleClickIsTwoClicks) {
  struct Case {
    std::vector<const char*> events;
    std::size_t clicks;
  };
  // A click followed by a double click must come to two clicks in all, not three. The last case
  // uses another point, x 70, so the clicks before it cannot be taken as its first one.
  const Case cases[] = {
      // A base viewer: the first press as a click, the second as a double click.
      {{R"({"action": "mouse_click", "x": 50, "y": 50})", R"({"action": "mouse_double_click", "x": 50, "y": 50})"}, 2},
      // An input2 viewer: presses and releases.
      {{R"({"action": "mouse_down", "x": 50, "y": 50, "button": "left"})",
        R"({"action": "mouse_up", "x": 50, "y": 50, "button": "left"})",
        R"({"action": "mouse_down", "x": 50, "y": 50, "button": "left"})",
        R"({"action": "mouse_up", "x": 50, "y": 50, "button": "left"})"}, 2},
      // A double click on its own, from a sender that never sent its first click.
      {{R"({"action": "mouse_double_click", "x": 70, "y": 50})"}, 2},
  };
  for (const auto& c : cases) {
    for (const char* e : c.events) handler->handle(record(e));
    std::vector<Seen> expected;
    for (std::size_t i = 0; i < c.clicks; ++i) expected.insert(expected.end(), {{ButtonPress, 1}, {ButtonRelease, 1}});
    EXPECT_EQ(receive(expected.size()), expected) << c.events.front();
    // The read above stops at the expected count, so a surplus click would still be queued and
    // would arrive ahead of the marker key.
    expect_nothing_injected("no third click");
  }
}

TEST_F(Injection, NewKeyNamesReachTheWindow) {
  struct Case {
    const char* key;
    unsigned long keysym;
  };
  const Case cases[] = {
      {"winleft", XK_Super_L}, {"winright", XK_Super_R}, {"menu", XK_Menu},        {"printscreen", XK_Print},
      {"pause", XK_Pause},     {"scrolllock", XK_Scroll_Lock}, {"insert", XK_Insert}, {"numenter", XK_KP_Enter},
      {"numadd", XK_KP_Add},   {"nummultiply", XK_KP_Multiply}, {"f13", XK_F13},    {"f24", XK_F24},
  };
  for (const auto& c : cases) {
    handler->handle(boost::json::object{{"action", "key_press"}, {"key", c.key}});
    // Modifiers are not skipped here, so a Shift or Num Lock press around the key would fail the
    // comparison as well.
    EXPECT_EQ(receive(2), (std::vector<Seen>{{KeyPress, c.keysym}, {KeyRelease, c.keysym}})) << c.key;
  }
}

// A host application reading its events while the viewer's burst arrives.
TEST_F(Injection, ABurstOfCharactersOffTheLayoutArrivesIntact) {
  std::u32string sent;
  // Takes 300 different characters, 7 code points apart, from U+4E00 to U+562D. X has at most 248
  // keycodes (8 to 255), so keycodes must be given new characters while the reader may still be
  // working through earlier presses.
  for (char32_t c = 0x4e00; sent.size() < 300; c += 7) sent += c;
  std::u32string received;
  // Until the join the client belongs to this thread and the main one uses only the handler. The
  // received text is read after the join, so it needs no lock.
  std::thread reader([&] { received = typed(sent.size()); });
  for (char32_t c : sent) {
    std::string key;
    append_utf8(key, c);
    handler->handle(boost::json::object{{"action", "key_press"}, {"key", key}});
  }
  reader.join();
  std::size_t wrong = 0;
  // Compares position by position, and a missing tail counts as wrong. One lost character shifts
  // those after it, so the position of the first mismatch in the message tells more than the
  // count.
  for (std::size_t i = 0; i < sent.size(); ++i) wrong += i >= received.size() || received[i] != sent[i];
  EXPECT_EQ(wrong, 0u) << "of " << sent.size() << ", first at " << (std::mismatch(sent.begin(), sent.end(), received.begin(), received.end()).first - sent.begin());
}

}  // namespace
}  // namespace zuva
