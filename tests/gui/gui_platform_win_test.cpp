// The GUI's Windows platform code under Wine, on the private Xvfb screen of scripts/windows/wine-run.
#include <gtest/gtest.h>

#include <string>

// The keyboard's Boost.JSON headers before the system's and Tk's macros.
#include "client/gui/viewer_keyboard.hpp"
#include "client/gui/viewer_platform.hpp"

#include <windows.h>

#include "client/gui/capture_exclusion.hpp"
#include "client/gui/screen_monitors.hpp"
#include "client/gui/tk.hpp"
#include "client/gui/tk_window_win.hpp"
#include "support/stderr_capture.hpp"
#include "tk_pump.hpp"

namespace zuva {
namespace {

using test::pump_until;

class WindowsGui : public ::testing::Test {
 protected:
  Tk tk;
};

int screen_size(Tk& tk, const char* dimension) { return std::stoi(tk.call({"winfo", dimension, "."})); }

// Windows lists the one monitor of the screen, primary, at the size Tk sees.
TEST_F(WindowsGui, MonitorsAreTheScreenTkSees) {
  const auto monitors = screen_monitors(tk);
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(monitors[0].area, (ScreenRect{0, 0, screen_size(tk, "screenwidth"), screen_size(tk, "screenheight")}));
}

// A fit that is too large for the screen maximises the window ("zoomed"), and a later one that fits
// gives it back its own size and place.
TEST_F(WindowsGui, FitsMaximiseAndRestoreTheWindow) {
  tk.call({"toplevel", ".viewer"});
  tk.call({"update"});
  apply_window_fit(tk, ".viewer", WindowFit{.maximised = true});
  EXPECT_TRUE(pump_until([&] { return tk.call({"wm", "state", ".viewer"}) == "zoomed"; }));
  tk.call({"update"});
  EXPECT_GE(std::stoi(tk.call({"winfo", "width", ".viewer"})), screen_size(tk, "screenwidth") * 9 / 10);

  apply_window_fit(tk, ".viewer", WindowFit{.maximised = false, .width = 320, .height = 200, .x = 40, .y = 30});
  EXPECT_TRUE(pump_until([&] {
    return tk.call({"wm", "state", ".viewer"}) == "normal" && tk.call({"winfo", "width", ".viewer"}) == "320" &&
           tk.call({"winfo", "height", ".viewer"}) == "200";
  })) << tk.call({"wm", "geometry", ".viewer"});
}

// A window kept out of captures has the display affinity that excludes it, where the system has
// one (Windows 10 2004 on); where it has not (Wine), the log says so once however many windows ask.
TEST_F(WindowsGui, WindowsAreKeptOutOfCapturesOrTheLogSaysWhyOnce) {
  test::StderrCapture log;
  for (const char* window : {".bar", ".dialog"}) {
    tk.call({"toplevel", window});
    tk.call({"update"});
    keep_out_of_capture(tk, window);
  }
  const std::size_t lines = log.count("out of screen captures");
  const std::string text = log.finish();
  const HWND bar = GetAncestor(widget_window(tk, ".bar"), GA_ROOT);
  DWORD affinity = 0;
  if (GetWindowDisplayAffinity(bar, &affinity) && affinity == 0x11) {
    EXPECT_EQ(lines, 0u) << text;
  } else {
    EXPECT_EQ(lines, 1u) << text;
  }
}

// Tk on Windows reports a letter it has no key symbol for as "??" with its character in the ANSI
// code page (đ as d) and its code point as keysym, and no release: it goes as the letter, pressed
// and released at once. Keys Tk knows are left as they are.
TEST(WindowsKeys, LettersTkHasNoSymbolForArePressedAndReleasedAsTheirCharacter) {
  ViewerKeyboard keyboard;
  const TkKeyEvent dj{"??", "d", 223, 0x111, {}};
  const auto pressed = keyboard.press(platform_key_event(dj, true));
  ASSERT_EQ(pressed.size(), 2u);
  EXPECT_EQ(pressed[0], (boost::json::object{{"action", "key_down"}, {"key", "đ"}}));
  EXPECT_EQ(pressed[1], (boost::json::object{{"action", "key_up"}, {"key", "đ"}}));
  EXPECT_TRUE(keyboard.release(platform_key_event(dj, false)).empty());

  const TkKeyEvent a{"a", "a", 65, 97, {}};
  EXPECT_EQ(keyboard.press(platform_key_event(a, true)),
            (std::vector<boost::json::object>{{{"action", "key_down"}, {"key", "a"}}}));
  EXPECT_EQ(keyboard.release(platform_key_event(a, false)),
            (std::vector<boost::json::object>{{{"action", "key_up"}, {"key", "a"}}}));
}

void press_and_release(WORD key) {
  INPUT inputs[2]{};
  for (auto& input : inputs) {
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
  }
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
}

// While the keyboard is grabbed, a key the desktop keeps for itself (the Windows key) is taken from
// it and reaches the canvas's bindings once, as an ordinary key; only a mapped widget can grab.
TEST_F(WindowsGui, GrabbedKeyboardGivesTheDesktopsKeysToTheCanvas) {
  EXPECT_FALSE(grab_keyboard(tk, ".missing"));
  tk.call({"canvas", ".canvas", "-width", "100", "-height", "100"});
  tk.call({"pack", ".canvas"});
  tk.call({"bind", ".canvas", "<KeyPress>", "lappend ::pressed %K"});
  tk.call({"set", "::pressed", ""});
  tk.call({"update"});
  tk.call({"focus", "-force", ".canvas"});
  tk.call({"update"});
  ASSERT_TRUE(grab_keyboard(tk, ".canvas"));
  press_and_release(VK_LWIN);
  // F5 is no desktop key: it comes the ordinary way, after any Windows key that was not taken.
  press_and_release(VK_F5);
  EXPECT_TRUE(pump_until([&] { return tk.call({"lindex", tk.call({"set", "::pressed"}), "end"}) == "F5"; }));
  EXPECT_EQ(tk.call({"set", "::pressed"}), "Win_L F5");
  release_keyboard(tk, ".canvas");
}

}  // namespace
}  // namespace zuva
