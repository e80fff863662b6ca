/*
 * Drives the permission dialog on a live X display and checks what it shows, which input it takes
 * and which answer it ends with. The fixture holds one Tk application. The tests build a dialog on
 * it, wait out the guard that keeps its buttons disabled, give it the focus and then send input or
 * press a button through a Tk timer. The dialog's wait runs the event loop, so timers and posted
 * jobs do their work inside it. The monitor tests at the end use no shared fixture state, because
 * each sets up its own display before Tk.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/gui/permission_dialog.hpp"
#include "gui_test_support.hpp"
#include "support/x11_desk.hpp"

namespace zuva {
namespace {

using namespace std::chrono_literals;
using test::pump_until;

// The first value is the guard during which the buttons stay disabled, the second the time after
// which the dialog refuses by itself. A short guard keeps the tests quick, and 30 s leaves room
// for the input to arrive before the time limit.
const PermissionDialogSettings FAST{100ms, 30s};

class PermissionDialogTest : public ::testing::Test {
 public:  // the table of cases below works the fixture from outside
  // Order matters: the input watcher is built from tk, so tk has to be constructed before it and
  // destroyed after it.
  Tk tk;
  test::InputSeen seen{tk};
  test::X11Desk desk{std::getenv("DISPLAY")};

  static std::string button(const PermissionDialog& dialog, const std::string& name) {
    return dialog.window() + ".frame.buttons." + name;
  }
  // Ttk's instate gives "1" when the widget has the state, so this reads the live state rather
  // than a setting of the dialog.
  bool disabled(const PermissionDialog& dialog, const std::string& name) {
    return tk.call({button(dialog, name), "instate", "disabled"}) == "1";
  }
  // Pumps events while it waits, since the guard ends through the event loop. A failed ASSERT
  // leaves only this helper; the calling test goes on with the failure recorded.
  void wait_for_buttons(const PermissionDialog& dialog) {
    ASSERT_TRUE(pump_until([&] { return !disabled(dialog, "accept") && !disabled(dialog, "reject"); }));
  }
  // On X11 Tk puts each toplevel inside a wrapper window, and that outer window is the one a
  // window manager deals with. Focus and close requests must therefore go to it.
  Window wrapper(const PermissionDialog& dialog) { return test::wrapper_window(tk, desk.display(), dialog.window()); }
  // What a window manager does for a new window: gives it the keyboard focus.
  void give_focus(const PermissionDialog& dialog) {
    desk.focus(wrapper(dialog));
    // Tk's focus command gives an empty string until the application has the focus, so a result
    // that is not empty shows that Tk has taken in the change. Keys sent earlier could miss the
    // dialog.
    ASSERT_TRUE(pump_until([&] { return !tk.call({"focus"}).empty(); }));
  }
  // Presses the button through its own command as soon as the guard lets it, from a Tk timer, so
  // that it happens inside whatever wait is running then.
  void press_when_ready(const PermissionDialog& dialog, const std::string& name) {
    // The callback has to name itself to be scheduled again, but its name exists only once
    // add_command returns. The shared string is captured empty and filled by that assignment,
    // before the first timer can run.
    auto poll = std::make_shared<std::string>();
    *poll = tk.add_command([this, poll, path = button(dialog, name)](const TclArgs&) {
      // Invoking a disabled ttk button does nothing, so a press during the guard would be lost.
      // Instead the callback looks again 5 ms later until the button is enabled.
      if (tk.call({path, "instate", "disabled"}) == "1") {
        tk.call({"after", 5, *poll});
        return;
      }
      tk.call({path, "invoke"});
    });
    tk.call({"after", 5, *poll});
  }
};

TEST_F(PermissionDialogTest, ShowsTheQuestionCentredAndHoldsTheGrab) {
  PermissionDialog dialog(tk, ".", "123 456 789", FAST);
  const auto& w = dialog.window();
  // Lets Tk map the window and work out its layout; before that the geometry read below would not
  // be the final one.
  tk.call({"update"});
  EXPECT_EQ(tk.call({"wm", "title", w}), "Zahtev za konekciju");
  EXPECT_EQ(tk.call({w + ".frame.message", "cget", "-text"}),
            "Korisnik 123 456 789 želi da se poveže.\nDozvoliti pristup?");
  EXPECT_EQ(tk.call({button(dialog, "accept"), "cget", "-text"}), "Prihvati");
  EXPECT_EQ(tk.call({button(dialog, "reject"), "cget", "-text"}), "Odbij");
  EXPECT_EQ(tk.call({"winfo", "class", button(dialog, "accept")}), "TButton");
  EXPECT_EQ(tk.call({"winfo", "class", w + ".frame.message"}), "TLabel");
  EXPECT_EQ(tk.call({"wm", "resizable", w}), "0 0");
  EXPECT_EQ(tk.call({"wm", "geometry", w}), "350x175+785+452");  // (1920-350)/2, (1080-175)/2
  EXPECT_EQ(tk.call({"grab", "current"}), w);
  EXPECT_EQ(tk.call({"winfo", "parent", w}), ".");
  // The main window is the dialog's parent in the widget tree, yet the dialog is not tied to it as
  // a transient.
  EXPECT_EQ(tk.call({"wm", "transient", w}), "");
  // The keyboard, once the dialog has it, starts on the refusing button.
  EXPECT_EQ(tk.call({"focus", "-lastfor", w}), button(dialog, "reject"));
  const auto frame_packing = tk.call({"pack", "info", w + ".frame"});
  EXPECT_NE(frame_packing.find("-expand 1"), std::string::npos) << frame_packing;
  EXPECT_NE(frame_packing.find("-fill both"), std::string::npos) << frame_packing;
  EXPECT_EQ(tk.call({w + ".frame", "cget", "-padding"}), "20");
  const auto message_packing = tk.call({"pack", "info", w + ".frame.message"});
  EXPECT_NE(message_packing.find("-pady {0 8}"), std::string::npos) << message_packing;
  EXPECT_NE(tk.call({"pack", "info", button(dialog, "accept")}).find("-side left"), std::string::npos);
}

TEST_F(PermissionDialogTest, ShowsTheCodeToCompareOrThatTheSessionWouldNotBeEncrypted) {
  // The code keeps its leading zeros and is split three and three, so "007341" reads "007 341".
  // Without a code the same label carries the warning instead.
  for (const auto& [code, line] : {std::pair<std::optional<std::string>, std::string>{"007341", "Kod za proveru: 007 341"},
                                   {std::nullopt, "Veza nije šifrovana s kraja na kraj"}}) {
    PermissionDialog dialog(tk, ".", "123 456 789", FAST, code);
    const std::string verification = dialog.window() + ".frame.verification";
    tk.call({"update"});
    EXPECT_EQ(tk.call({verification, "cget", "-text"}), line);
    // Between the question and the buttons, whole, inside the dialog's fixed size.
    EXPECT_EQ(tk.call({"winfo", "ismapped", verification}), "1");
    const auto y_of = [&](const std::string& widget) { return std::stoi(tk.call({"winfo", "rooty", widget})); };
    EXPECT_GT(y_of(verification), y_of(dialog.window() + ".frame.message"));
    EXPECT_LT(y_of(verification), y_of(button(dialog, "accept")));
    const int bottom = y_of(button(dialog, "accept")) + std::stoi(tk.call({"winfo", "height", button(dialog, "accept")}));
    EXPECT_LE(bottom, y_of(dialog.window()) + std::stoi(tk.call({"winfo", "height", dialog.window()})));
    // The packer shrinks widgets when space runs out, so a button lower than its requested height
    // would mean that the extra line had squeezed it.
    EXPECT_GE(std::stoi(tk.call({"winfo", "height", button(dialog, "accept")})),
              std::stoi(tk.call({"winfo", "reqheight", button(dialog, "accept")})));
  }
}

TEST_F(PermissionDialogTest, GuardedButtonsTakeNoClickAndNoKeyForTheFirstSecond) {
  // Taken before the dialog exists, so the time measured below includes the whole guard and cannot
  // come out too short.
  const auto shown = std::chrono::steady_clock::now();
  PermissionDialog dialog(tk, ".", "42");  // the product's guard
  EXPECT_TRUE(disabled(dialog, "accept"));
  EXPECT_TRUE(disabled(dialog, "reject"));
  give_focus(dialog);
  test::click_widget(tk, seen, button(dialog, "accept"));
  test::click_widget(tk, seen, button(dialog, "reject"));
  for (const char* key : {"space", "Tab", "space", "Return"}) test::press_key(seen, key);
  // Tab passes over disabled buttons: the keys all landed on "Odbij" and did nothing.
  EXPECT_EQ(tk.call({"focus"}), button(dialog, "reject"));
  // Checked after the input: if the guard still holds here, all the clicks and keys above fell
  // within it.
  ASSERT_TRUE(disabled(dialog, "accept")) << "the input came too late to test the guard";
  EXPECT_EQ(tk.call({"winfo", "exists", dialog.window()}), "1");

  wait_for_buttons(dialog);
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 1000ms);
  test::click_widget(tk, seen, button(dialog, "accept"));
  EXPECT_TRUE(dialog.wait());
  EXPECT_EQ(dialog.answer(), PermissionAnswer::accepted);
}

struct HandsCase {
  const char* name;
  std::function<void(PermissionDialogTest&, const PermissionDialog&)> act;
  PermissionAnswer expected;
};

TEST_F(PermissionDialogTest, AnswersFollowTheUsersHands) {
  const auto keys = [](std::vector<std::string> names) {
    return [names](PermissionDialogTest& t, const PermissionDialog&) {
      // Sends all names but the last: for "Tab Tab Space" the loop presses Tab twice and the line
      // below sends the space. The list must hold at least one name.
      for (std::size_t i = 0; i + 1 < names.size(); ++i) test::press_key(t.seen, names[i]);
      // The last key may close the dialog before its release arrives; the wait shows its effect.
      test::xdotool({"key", names.back()});
    };
  };
  const auto click = [](const char* name) {
    return [name](PermissionDialogTest& t, const PermissionDialog& d) { test::click_widget(t.tk, t.seen, button(d, name)); };
  };
  // The focus starts on "Odbij" and the two buttons form a ring, so one Tab in either direction
  // reaches "Prihvati" and a second one returns. Space presses the focused button, while Escape
  // and the close button refuse wherever the focus is.
  const std::vector<HandsCase> cases = {
      {"click Prihvati", click("accept"), PermissionAnswer::accepted},
      {"click Odbij", click("reject"), PermissionAnswer::refused},
      {"Space", keys({"space"}), PermissionAnswer::refused},
      {"Tab Space", keys({"Tab", "space"}), PermissionAnswer::accepted},
      {"Shift+Tab Space", keys({"shift+Tab", "space"}), PermissionAnswer::accepted},
      {"Tab Tab Space", keys({"Tab", "Tab", "space"}), PermissionAnswer::refused},
      {"Escape", keys({"Escape"}), PermissionAnswer::refused},
      {"Tab Escape", keys({"Tab", "Escape"}), PermissionAnswer::refused},
      {"close button",
       [](PermissionDialogTest& t, const PermissionDialog& d) { t.desk.close_window(t.wrapper(d)); },
       PermissionAnswer::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PermissionDialog dialog(tk, ".", "42", FAST);
    // The guard has to be over first, or the case's click or key would do nothing.
    wait_for_buttons(dialog);
    give_focus(dialog);
    c.act(*this, dialog);
    EXPECT_EQ(dialog.wait(), c.expected == PermissionAnswer::accepted);
    EXPECT_EQ(dialog.answer(), c.expected);
    EXPECT_EQ(dialog.accepted(), c.expected == PermissionAnswer::accepted);
    // The window is gone as soon as the wait returns, although the dialog object still lives and
    // keeps its answer.
    EXPECT_EQ(tk.call({"winfo", "exists", dialog.window()}), "0");
  }
}

TEST_F(PermissionDialogTest, NoKeyAcceptsByItself) {
  PermissionDialog dialog(tk, ".", "42", FAST);
  wait_for_buttons(dialog);
  give_focus(dialog);
  const std::vector<std::string> keys = {"Return", "KP_Enter", "ctrl+Return", "alt+p", "p", "y", "d", "a", "Up", "Right"};
  for (const std::string focused : {"reject", "accept"}) {
    if (focused == "accept") test::press_key(seen, "Tab");
    // In the second round this also shows that the first round's keys left the focus on "Odbij",
    // since one Tab from there must reach "Prihvati".
    ASSERT_EQ(tk.call({"focus"}), button(dialog, focused));
    for (const auto& key : keys) {
      SCOPED_TRACE(focused + " " + key);
      test::press_key(seen, key);
      EXPECT_EQ(tk.call({"winfo", "exists", dialog.window()}), "1");
    }
  }
  test::xdotool({"key", "Escape"});
  EXPECT_FALSE(dialog.wait());
  EXPECT_EQ(dialog.answer(), PermissionAnswer::refused);
}

TEST_F(PermissionDialogTest, RefusesByItselfWhenNobodyAnswers) {
  const auto shown = std::chrono::steady_clock::now();
  // Nobody presses anything, so the 300 ms limit ends the wait. The result is false as for a
  // refusal, and only the answer tells the two apart.
  PermissionDialog dialog(tk, ".", "42", {50ms, 300ms});
  EXPECT_FALSE(dialog.wait());
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 300ms);
  EXPECT_EQ(dialog.answer(), PermissionAnswer::timed_out);
  EXPECT_EQ(tk.call({"winfo", "exists", dialog.window()}), "0");
}

TEST_F(PermissionDialogTest, ClosedFromOutsideWhenTheRequestIsWithdrawn) {
  {
    PermissionDialog dialog(tk, ".", "42", FAST);
    tk.post([&] { dialog.cancel(); });
    EXPECT_FALSE(dialog.wait());
    EXPECT_EQ(dialog.answer(), PermissionAnswer::withdrawn);
    EXPECT_EQ(tk.call({"winfo", "exists", dialog.window()}), "0");
  }
  {
    // A withdrawal after the answer changes nothing.
    PermissionDialog dialog(tk, ".", "42", FAST);
    press_when_ready(dialog, "accept");
    EXPECT_TRUE(dialog.wait());
    dialog.cancel();
    EXPECT_EQ(dialog.answer(), PermissionAnswer::accepted);
  }
  std::string window;
  {
    // A dialog dropped while open goes with its object; its timers never fire afterwards.
    PermissionDialog dialog(tk, ".", "42", {50ms, 100ms});
    window = dialog.window();
  }
  EXPECT_EQ(tk.call({"winfo", "exists", window}), "0");
  // Pumps well past both the 50 ms guard and the 100 ms limit, so a timer left behind would have
  // had its chance to run.
  test::pump_for(300ms);
  EXPECT_EQ(tk.call({"grab", "current"}), "");
}

TEST_F(PermissionDialogTest, WaitKeepsPostedWorkRunning) {
  PermissionDialog dialog(tk, ".", "7", FAST);
  // Needs no lock: the other thread only posts, and the jobs append on the GUI thread while it
  // waits.
  std::vector<int> seen_order;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) tk.post([&, i] { seen_order.push_back(i); });
    // Posted last, so the button is pressed only after the hundred jobs before it have run, and
    // the wait cannot end early.
    tk.post([&] { press_when_ready(dialog, "accept"); });
  });
  const bool answer = dialog.wait();
  poster.join();
  EXPECT_TRUE(answer);
  ASSERT_EQ(seen_order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen_order[i], i);
}

TEST_F(PermissionDialogTest, NestedDialogsAnswerInnermostFirst) {
  std::vector<std::string> answers;
  PermissionDialog first(tk, ".", "111", FAST);
  // This job runs inside the first dialog's wait, so the second wait sits on top of it on the
  // stack. The second returns and records "222:no", the job ends, and only then can the first
  // return and record "111:yes".
  tk.post([&] {
    PermissionDialog second(tk, ".", "222", FAST);
    EXPECT_EQ(tk.call({"grab", "current"}), second.window());
    // The earlier dialog is answered first, yet its wait cannot return before the later one's.
    press_when_ready(first, "accept");
    press_when_ready(second, "reject");
    answers.push_back(std::string("222:") + (second.wait() ? "yes" : "no"));
  });
  answers.push_back(std::string("111:") + (first.wait() ? "yes" : "no"));
  EXPECT_EQ(answers, (std::vector<std::string>{"222:no", "111:yes"}));
}

// On a screen of two monitors side by side the dialog goes to the monitor that holds most of the
// main window, centred there, never across the seam.
struct MonitorCase {
  // Becomes the last part of the test's name, so it must be unique and hold only characters that
  // GoogleTest allows there.
  const char* name;
  int main_x, main_y;
  bool primary_right;
  std::string expected_geometry;
};

class TwoMonitorDialogTest : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(TwoMonitorDialogTest, IsCentredOnTheMonitorOfTheMainWindow) {
  const auto& c = GetParam();
  // Declared before tk so that the display is there when Tk starts and goes away only after the
  // dialog and Tk are destroyed.
  test::TwoMonitorDisplay screen(c.primary_right);
  Tk tk;
  tk.call({"wm", "geometry", ".", "500x500+" + std::to_string(c.main_x) + "+" + std::to_string(c.main_y)});
  // Setting the geometry is only a request. The dialog is placed by where the main window is, so
  // the move must have taken effect first.
  ASSERT_TRUE(pump_until([&] { return tk.call({"winfo", "rootx", "."}) == std::to_string(c.main_x); }));
  PermissionDialog dialog(tk, ".", "42", FAST);
  tk.call({"update"});
  EXPECT_EQ(tk.call({"wm", "geometry", dialog.window()}), c.expected_geometry);
  const int x = std::stoi(tk.call({"winfo", "rootx", dialog.window()}));
  // The two sides agree only when the dialog lies on one monitor: x = 785 ends at 1135, both true;
  // x = 2705 makes both false. At x = 1700 it would end at 2050, true against false.
  EXPECT_EQ(x < 1920, x + 350 <= 1920) << "the dialog straddles the seam at x = 1920";
}

// The right monitor starts at x = 1920, so its centred position is 1920 + 785 = 2705. A 500 wide
// main window at 1800 has 120 pixels on the left and 380 on the right; at 1600 it has 320 and 180.
// The primary monitor decides only when the main window is on neither, as at 5000.
INSTANTIATE_TEST_SUITE_P(
    Monitors, TwoMonitorDialogTest,
    ::testing::Values(MonitorCase{"MainOnLeft", 710, 290, false, "350x175+785+452"},
                      MonitorCase{"MainOnRight", 2630, 290, false, "350x175+2705+452"},
                      MonitorCase{"MainMostlyOnRight", 1800, 100, false, "350x175+2705+452"},
                      MonitorCase{"MainMostlyOnLeft", 1600, 100, false, "350x175+785+452"},
                      MonitorCase{"MainOffTheScreenGoesToThePrimaryLeft", 5000, 0, false, "350x175+785+452"},
                      MonitorCase{"MainOffTheScreenGoesToThePrimaryRight", 5000, 0, true, "350x175+2705+452"},
                      MonitorCase{"MainOnLeftWithRightPrimary", 710, 290, true, "350x175+785+452"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuva
