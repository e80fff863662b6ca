// Keyboard and mouse through the real relay in both pairings, an input2 partner and a base one (no
// features announced). As host, the App types and clicks into a real text application on its
// display (a Tk text window that records what it receives); as viewer, the App turns real X input
// over its picture into the records a scripted host receives, base actions and names only for a
// base host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app_harness.hpp"
#include "session_partner.hpp"
#include "support/log_file.hpp"
#include "support/process.hpp"
#include "support/relay_process.hpp"
#include "shared/utf8.hpp"
#include "support/waiting.hpp"
#include "viewer_test_jpeg.hpp"
// Xlib's macros must come after the Boost headers.
#include "support/x11_desk.hpp"

#include <X11/XKBlib.h>

namespace zuva::test {
namespace {

struct Pairing {
  const char* name;
  std::optional<std::string> features;  // what the scripted partner announces; none: a base partner
  bool input2() const { return features.has_value(); }
};

const Pairing PAIRINGS[] = {{"input2", "input2"}, {"base", std::nullopt}};

std::string pairing_name(const testing::TestParamInfo<Pairing>& info) { return info.param.name; }
void PrintTo(const Pairing& pairing, std::ostream* os) { *os << pairing.name; }

boost::json::object key(const char* action, const std::string& name) { return {{"action", action}, {"key", name}}; }

boost::json::object pointer(const char* action, int x, int y, const char* button = nullptr) {
  boost::json::object record{{"action", action}, {"x", x}, {"y", y}};
  if (button) record["button"] = button;
  return record;
}

// ---- the App as host

// A text application on the host's display: one line of words, and a line of its log for each key
// press ("key <keysym> <4: Control, 8: Alt>", then "char <character>" when it types one), button
// press ("button <n>"), and before a function key the selected text ("selection <text>"). At the
// start it logs where characters of its line lie on the screen ("at <index> <left> <right> <y>").
constexpr const char* RECORDER_SCRIPT = R"tcl(
set out [open [lindex $argv 0] w]
fconfigure $out -buffering line -encoding utf-8
proc say {args} { puts $::out [join $args " "] }
wm overrideredirect . 1
wm geometry . +100+500
text .t -font {Helvetica -28} -width 30 -height 2
pack .t
.t insert end "alfa beta gama delta"
bind .t <KeyPress> {
  if {[string match F* %K] && ![catch {.t get sel.first sel.last} text]} { say selection $text }
  say key %K [expr {%s & 12}]
  if {[string length %A] == 1 && [string is print %A]} { say char %A }
}
bind .t <ButtonPress> { say button %b }
update
foreach index {1.5 1.8 1.10 1.19} {
  lassign [.t bbox $index] x y w h
  set left [expr {[winfo rootx .t] + $x}]
  say at $index [expr {$left + 1}] [expr {$left + $w - 1}] [expr {[winfo rooty .t] + $y + $h / 2}]
}
focus -force .t
say ready
)tcl";

class TextRecorder {
 public:
  TextRecorder() {
    std::ofstream(_script) << RECORDER_SCRIPT;
    _process = std::make_unique<ChildProcess>(std::vector<std::string>{"wish", _script, _log});
    ready = wait_for_log(_log, std::regex("\nready\n"), 10s).has_value();
    std::istringstream lines(read_file(_log));
    for (std::string tag, index; lines >> tag && tag == "at";) {
      Place place;
      lines >> index >> place.left >> place.right >> place.y;
      _places[index] = place;
    }
  }
  ~TextRecorder() {
    std::remove(_log.c_str());
    std::remove(_script.c_str());
  }

  struct Place {
    int left = 0, right = 0, y = 0;  // root coordinates
  };
  Place at(const std::string& index) const { return _places.at(index); }

  // The lines logged after the previous call up to the marker key's press, which is left out.
  std::vector<std::string> lines_until(const std::string& marker_keysym) {
    const std::string marker = "key " + marker_keysym + " ";
    if (!wait_for_log(_log, std::regex("\n" + marker + "[0-9]+\n"), 60s)) return {"no " + marker};
    std::istringstream text(read_file(_log));
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; std::getline(text, line); ++i) {
      if (i < _consumed) continue;
      ++_consumed;
      if (line.rfind(marker, 0) == 0) break;
      lines.push_back(line);
    }
    return lines;
  }

  bool ready = false;

 private:
  // Each test runs as a process of its own, several at once.
  const std::string _script = ::testing::TempDir() + "/app_input_recorder." + std::to_string(getpid()) + ".tcl";
  const std::string _log = ::testing::TempDir() + "/app_input_recorder." + std::to_string(getpid()) + ".log";
  std::unique_ptr<ChildProcess> _process;
  std::map<std::string, Place> _places;
  std::size_t _consumed = 0;
};

// The lines of one kind ("char", "key", "button", "selection"), without the tag.
std::vector<std::string> of_kind(const std::vector<std::string>& lines, const std::string& kind) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.rfind(kind + " ", 0) == 0) found.push_back(line.substr(kind.size() + 1));
  }
  return found;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += part;
  return text;
}

void lock_modifiers(Display* display, unsigned int mask, bool on) {
  XkbLockModifiers(display, XkbUseCoreKbd, mask, on ? mask : 0);
  XSync(display, False);
}

void lock_group(Display* display, unsigned int group) {
  XkbLockGroup(display, XkbUseCoreKbd, group);
  XSync(display, False);
}

class AppInputAsHost : public testing::TestWithParam<Pairing> {};

TEST_P(AppInputAsHost, TheTextApplicationGetsWhatTheViewerDid) {
  const Pairing& pairing = GetParam();
  const std::string display_name = std::getenv("DISPLAY");
  // The host's keyboard has a second group, switched to during the session.
  ASSERT_EQ(run_command({"setxkbmap", "-layout", "us,rs"}).exit_code, 0);
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    const std::string id = app.wait_for_id();
    app.tk({"wm", "geometry", ".", "+2400+100"});  // off the monitor the recorder is on
    Partner viewer(join(relay->port(), {}, 0, pairing.features));
    viewer.send("connect_request", {{"target_id", id}});
    const auto dialogs = wait_for_dialogs(app, 1);
    ASSERT_EQ(dialogs.size(), 1u);
    answer(app, dialogs[0], true);
    ASSERT_TRUE(viewer.control("session_started"));
    ASSERT_TRUE(eventually([&] { return app.status() == "Povezan sa " + viewer.id(); }, 5s)) << app.status();
    TextRecorder recorder;
    ASSERT_TRUE(recorder.ready);
    X11Desk desk(display_name);
    int marker = 0;
    // Sends the records, then a marker key, and returns what the application logged before it.
    const auto send = [&](const std::vector<boost::json::object>& records) {
      for (const auto& record : records) viewer.send("input_event", record);
      const std::string name = "f" + std::to_string(++marker);
      viewer.send("input_event", key("key_press", name));
      return recorder.lines_until("F" + std::to_string(marker));
    };

    // A double click selects one word: two clicks, not three (three select the line).
    const auto beta = recorder.at("1.5");
    const int bx = beta.right, by = beta.y;
    const auto double_click = pairing.input2()
        ? send({pointer("mouse_down", bx, by, "left"), pointer("mouse_up", bx, by, "left"),
                pointer("mouse_down", bx, by, "left"), pointer("mouse_up", bx, by, "left")})
        : send({pointer("mouse_click", bx, by, "left"), pointer("mouse_double_click", bx, by, "left")});
    EXPECT_EQ(of_kind(double_click, "button"), (std::vector<std::string>{"1", "1"}));
    ASSERT_FALSE(of_kind(double_click, "selection").empty());
    EXPECT_EQ(of_kind(double_click, "selection").back(), "beta");

    if (pairing.input2()) {
      // Dragging selects text from the press to the release.
      const auto from = recorder.at("1.10"), to = recorder.at("1.19");
      const auto drag = send({pointer("mouse_down", from.left, from.y, "left"),
                              pointer("mouse_move", (from.left + to.right) / 2, from.y),
                              pointer("mouse_move", to.right, to.y), pointer("mouse_up", to.right, to.y, "left")});
      EXPECT_EQ(of_kind(drag, "button"), std::vector<std::string>{"1"});
      ASSERT_FALSE(of_kind(drag, "selection").empty());
      EXPECT_EQ(of_kind(drag, "selection").back(), "gama delta");
    }

    const auto middle = pairing.input2()
        ? send({pointer("mouse_down", bx, by, "middle"), pointer("mouse_up", bx, by, "middle")})
        : send({pointer("mouse_click", bx, by, "middle")});
    EXPECT_EQ(of_kind(middle, "button"), std::vector<std::string>{"2"});

    // Shortcuts as the viewer sends them: the modifier, then the key's own name.
    std::vector<boost::json::object> shortcuts;
    for (const auto& [modifier, letter] : std::vector<std::pair<const char*, const char*>>{
             {"ctrlleft", "c"}, {"ctrlleft", "v"}, {"ctrlleft", "a"}, {"ctrlleft", "z"}, {"altleft", "f"}}) {
      for (const auto& record : {key("key_down", modifier), key("key_down", letter), key("key_up", letter),
                                 key("key_up", modifier)}) {
        shortcuts.push_back(record);
      }
    }
    const auto pressed = of_kind(send(shortcuts), "key");
    EXPECT_EQ(pressed, (std::vector<std::string>{"Control_L 0", "c 4", "Control_L 0", "v 4", "Control_L 0", "a 4",
                                                 "Control_L 0", "z 4", "Alt_L 0", "f 8"}));

    // Typing under the host's Caps Lock, then in its second layout group.
    lock_modifiers(desk.display(), LockMask, true);
    const auto capitals = send({key("key_press", "A"), key("key_press", "b"), key("key_press", "C")});
    lock_modifiers(desk.display(), LockMask, false);
    EXPECT_EQ(joined(of_kind(capitals, "char")), "AbC");
    lock_group(desk.display(), 1);
    const auto mixed = send({key("key_press", "a"), key("key_press", "ж"), key("key_press", "š"),
                             key("key_press", "1")});
    lock_group(desk.display(), 0);
    EXPECT_EQ(joined(of_kind(mixed, "char")), "aжš1");

    if (pairing.input2()) {
      std::vector<boost::json::object> names;
      for (const char* name : {"winleft", "menu", "printscreen", "pause", "insert", "numadd", "f13", "f24"}) {
        names.push_back(key("key_press", name));
      }
      EXPECT_EQ(of_kind(send(names), "key"), (std::vector<std::string>{"Super_L 0", "Menu 0", "Print 0", "Pause 0",
                                                                       "Insert 0", "KP_Add 0", "F13 0", "F24 0"}));
    }

    // A burst of characters off the layout, each needing a spare keycode.
    std::vector<boost::json::object> burst;
    for (char32_t c = U'\u4E00'; c < U'\u4E00' + 300; ++c) {
      std::string name;
      append_utf8(name, c);
      burst.push_back(key("key_press", name));
    }
    const auto typed = of_kind(send(burst), "char");
    std::size_t wrong = 0;
    std::string first_wrong;
    for (std::size_t i = 0; i < typed.size() && i < burst.size(); ++i) {
      if (typed[i] == burst[i].at("key").as_string()) continue;
      if (wrong++ == 0) first_wrong = std::to_string(i) + ": " + typed[i];
    }
    EXPECT_EQ(typed.size(), burst.size());
    EXPECT_EQ(wrong, 0u) << "first at " << first_wrong;

    // Held at the session's end: nothing stays down on the host.
    std::vector<boost::json::object> held{key("key_down", "ctrlleft"), key("key_down", "shiftleft"),
                                          key("key_down", "insert")};
    if (pairing.input2()) held.push_back(pointer("mouse_down", bx, by, "left"));
    send(held);
    EXPECT_EQ(desk.keys_down().size(), 3u);
    viewer.send("disconnect");
    ASSERT_TRUE(eventually([&] { return app.status() == "Partner je prekinuo vezu."; }, 5s)) << app.status();
    EXPECT_EQ(desk.keys_down(), std::vector<int>{});
    EXPECT_EQ(desk.buttons_down(), 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(Pairings, AppInputAsHost, testing::ValuesIn(PAIRINGS), pairing_name);

// ---- the App as viewer

// One input_event as a line: "<action> <button or key> <x> <y>"; runs of moves are one "mouse_move".
std::vector<std::string> as_lines(const std::vector<boost::json::object>& records) {
  std::vector<std::string> lines;
  for (const auto& record : records) {
    const std::string action(record.at("action").as_string());
    if (action == "mouse_move") {
      if (lines.empty() || lines.back() != action) lines.push_back(action);
      continue;
    }
    std::string line = action;
    if (const auto* name = record.if_contains("key")) line += " " + std::string(name->as_string());
    if (const auto* button = record.if_contains("button")) line += " " + std::string(button->as_string());
    if (record.contains("x")) {
      line += " " + std::to_string(record.at("x").as_int64()) + " " + std::to_string(record.at("y").as_int64());
    }
    lines.push_back(line);
  }
  return lines;
}

// What the user does over the picture, from a start point (xdotool steps; "@" moves to a host
// point), and what each partner receives.
struct ViewerRow {
  const char* name;
  std::pair<int, int> start;
  std::vector<std::vector<std::string>> steps;
  std::vector<std::string> input2;
  std::vector<std::string> base;
};

// Each combination's keys pressed in order, then released in the same order, as xdotool types them.
std::vector<std::string> key_strokes(std::initializer_list<std::vector<std::string>> combos) {
  std::vector<std::string> lines;
  for (const auto& combo : combos) {
    for (const auto& name : combo) lines.push_back("key_down " + name);
    for (const auto& name : combo) lines.push_back("key_up " + name);
  }
  return lines;
}

const ViewerRow POINTER_ROWS[] = {
    {"drag",
     {100, 100},
     {{"mousedown", "1"}, {"@", "200", "110"}, {"@", "300", "120"}, {"mouseup", "1"}},
     {"mouse_down left 100 100", "mouse_move", "mouse_up left 300 120"},
     {"mouse_click left 100 100", "mouse_move"}},
    {"middle_click",
     {150, 150},
     {{"click", "2"}},
     {"mouse_down middle 150 150", "mouse_up middle 150 150"},
     {}},
    {"right_click",
     {150, 150},
     {{"click", "3"}},
     {"mouse_down right 150 150", "mouse_up right 150 150"},
     {"mouse_click right 150 150"}},
    {"double_click",
     {200, 200},
     {{"click", "--repeat", "2", "--delay", "80", "1"}},
     {"mouse_down left 200 200", "mouse_up left 200 200", "mouse_down left 200 200", "mouse_up left 200 200"},
     {"mouse_click left 200 200", "mouse_double_click left 200 200"}},
};

const ViewerRow KEY_ROWS[] = {
    {"shortcuts",
     {400, 300},
     {{"key", "ctrl+c", "ctrl+v", "ctrl+a", "ctrl+z", "alt+f"}},
     key_strokes({{"ctrlleft", "c"}, {"ctrlleft", "v"}, {"ctrlleft", "a"}, {"ctrlleft", "z"}, {"altleft", "f"}}),
     key_strokes({{"ctrlleft", "c"}, {"ctrlleft", "v"}, {"ctrlleft", "a"}, {"ctrlleft", "z"}, {"altleft", "f"}})},
    {"tab_space_return",
     {400, 300},
     {{"key", "Tab", "space", "Return"}},
     key_strokes({{"tab"}, {"space"}, {"enter"}}),
     key_strokes({{"tab"}, {"space"}, {"enter"}})},
    {"dead_key",
     {400, 300},
     {{"key", "dead_acute", "e"}},
     {"key_down é", "key_up é"},
     {"key_down é", "key_up é"}},
    {"new_key_names",
     {400, 300},
     {{"key", "Super_L", "Menu", "Print", "Pause", "Insert", "KP_Add", "F13", "F24"}},
     key_strokes({{"winleft"}, {"menu"}, {"printscreen"}, {"pause"}, {"insert"}, {"numadd"}, {"f13"}, {"f24"}}),
     key_strokes({{"insert"}, {"+"}})},
};

class AppInputAsViewer : public testing::TestWithParam<Pairing> {};

TEST_P(AppInputAsViewer, TheHostReceivesWhatItsFeaturesAllow) {
  const Pairing& pairing = GetParam();
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  std::optional<Partner> partner;  // the scripted host, which outlives the main window
  // The viewer's keyboard has dead keys (US international).
  ASSERT_EQ(run_command({"setxkbmap", "-layout", "us", "-variant", "intl"}).exit_code, 0);
  harness.run([&](AppHarness& app) {
    app.wait_for_id();
    partner.emplace(join(relay->port(), {}, 0, pairing.features));
    Partner& host = *partner;
    app.connect_to(host.id());
    ASSERT_TRUE(host.control("connect_request"));
    host.send("connect_response", {{"accepted", true}});
    ASSERT_TRUE(host.control("session_started"));
    const boost::json::object first_monitor{{"index", 1}, {"left", 0}, {"top", 0}, {"width", 800}, {"height", 600}};
    host.send("monitor_list", {{"monitors", boost::json::array{first_monitor}}});
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return (windows = app.toplevels(".viewer")).size() == 1; }, 5s));
    const std::string canvas = windows[0] + ".canvas";
    ASSERT_TRUE(eventually([&] { return app.tk({"winfo", "width", canvas}) == "800"; }, 5s));
    const auto picture = cell_image(800, 600, 1, 1, [](int, int) { return std::array<std::uint8_t, 3>{0, 90, 0}; });
    const auto frame = FrameMessage{800, 600, encode_jpeg(picture, 90)}.to_bytes();
    host.send_binary(std::string(frame.begin(), frame.end()));
    ASSERT_TRUE(eventually([&] { return !app.tk({canvas, "find", "all"}).empty(); }, 5s));
    const int left = std::stoi(app.tk({"winfo", "rootx", canvas}));
    const int top = std::stoi(app.tk({"winfo", "rooty", canvas}));
    app.tk({"focus", "-force", canvas});
    ASSERT_TRUE(eventually([&] { return app.tk({"focus"}) == canvas; }, 3s));

    const auto xdotool = [&](const std::vector<std::string>& step) {
      std::vector<std::string> argv{"xdotool"};
      if (step.at(0) == "@") {
        argv.insert(argv.end(), {"mousemove", std::to_string(left + std::stoi(step.at(1))),
                                 std::to_string(top + std::stoi(step.at(2)))});
      } else {
        argv.insert(argv.end(), step.begin(), step.end());
      }
      EXPECT_EQ(run_command(argv).exit_code, 0) << argv[1];
    };
    // The records up to an Escape typed after the steps, which is left out.
    const auto received_until_escape = [&] {
      xdotool({"key", "Escape"});
      std::vector<boost::json::object> records;
      while (auto record = host.control("input_event", 5s)) {
        if (*record == key("key_up", "escape")) break;
        if (*record != key("key_down", "escape")) records.push_back(std::move(*record));
      }
      return as_lines(records);
    };
    const auto run_rows = [&](const auto& rows) {
      for (const ViewerRow& row : rows) {
        xdotool({"@", std::to_string(row.start.first), std::to_string(row.start.second)});
        received_until_escape();  // the way to the row's first point
        for (const auto& step : row.steps) xdotool(step);
        EXPECT_EQ(received_until_escape(), pairing.input2() ? row.input2 : row.base) << row.name;
      }
    };
    run_rows(POINTER_ROWS);
    // The keys with a second monitor: the viewer's toolbar shows monitor buttons, which must never
    // take Tab or Space.
    const std::string monitor_bar = windows[0] + ".toolbar.monitors";
    const std::string children = app.tk({"winfo", "children", monitor_bar});
    boost::json::object second_monitor = first_monitor;
    second_monitor["index"] = 2;
    second_monitor["left"] = 800;
    host.send("monitor_list", {{"monitors", boost::json::array{first_monitor, second_monitor}}});
    ASSERT_TRUE(eventually([&] { return app.tk({"winfo", "children", monitor_bar}) != children; }, 5s));
    app.tk({"focus", "-force", canvas});
    run_rows(KEY_ROWS);
    EXPECT_FALSE(host.control("select_monitor", 500ms)) << "a monitor button took a key";
    // The user closes the main window with Ctrl held over the picture.
    xdotool({"keydown", "Control_L"});
    EXPECT_EQ(host.control("input_event", 5s), key("key_down", "ctrlleft"));
  });
  // The closed main window took the viewer with it, which let go of the key first.
  EXPECT_EQ(partner->control("input_event", 5s), key("key_up", "ctrlleft"));
  run_command({"xdotool", "keyup", "Control_L"});
}

INSTANTIATE_TEST_SUITE_P(Pairings, AppInputAsViewer, testing::ValuesIn(PAIRINGS), pairing_name);

}  // namespace
}  // namespace zuva::test
