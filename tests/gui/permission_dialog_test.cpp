#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "client/gui/permission_dialog.hpp"

namespace zuva {
namespace {

class PermissionDialogTest : public ::testing::Test {
 protected:
  Tk tk;
  // Answers through the dialog's own widgets, as the user's click would.
  void press(const PermissionDialog& dialog, const std::string& button) {
    tk.call({dialog.window() + ".frame.buttons." + button, "invoke"});
  }
  void close_with_window_manager(const PermissionDialog& dialog) {
    const auto handler = tk.call({"wm", "protocol", dialog.window(), "WM_DELETE_WINDOW"});
    tk.call({handler});
  }
};

TEST_F(PermissionDialogTest, ShowsTheQuestionCentredAndHoldsTheGrab) {
  PermissionDialog dialog(tk, ".", "123 456 789");
  const auto& w = dialog.window();
  tk.call({"update"});
  EXPECT_EQ(tk.call({"wm", "title", w}), "Zahtev za konekciju");
  EXPECT_EQ(tk.call({w + ".frame.message", "cget", "-text"}),
            "Korisnik 123 456 789 želi da se poveže.\nDozvoliti pristup?");
  EXPECT_EQ(tk.call({w + ".frame.buttons.accept", "cget", "-text"}), "Prihvati");
  EXPECT_EQ(tk.call({w + ".frame.buttons.reject", "cget", "-text"}), "Odbij");
  EXPECT_EQ(tk.call({"winfo", "class", w + ".frame.buttons.accept"}), "TButton");
  EXPECT_EQ(tk.call({"winfo", "class", w + ".frame.message"}), "TLabel");
  EXPECT_EQ(tk.call({"wm", "resizable", w}), "0 0");
  EXPECT_EQ(tk.call({"wm", "geometry", w}), "350x150+785+465");  // (1920-350)/2, (1080-150)/2
  EXPECT_EQ(tk.call({"grab", "current"}), w);
  EXPECT_EQ(tk.call({"winfo", "parent", w}), ".");
  EXPECT_EQ(tk.call({"wm", "transient", w}), "");
  const auto frame_packing = tk.call({"pack", "info", w + ".frame"});
  EXPECT_NE(frame_packing.find("-expand 1"), std::string::npos) << frame_packing;
  EXPECT_NE(frame_packing.find("-fill both"), std::string::npos) << frame_packing;
  EXPECT_EQ(tk.call({w + ".frame", "cget", "-padding"}), "20");
  const auto message_packing = tk.call({"pack", "info", w + ".frame.message"});
  EXPECT_NE(message_packing.find("-pady {0 15}"), std::string::npos) << message_packing;
  EXPECT_NE(tk.call({"pack", "info", w + ".frame.buttons.accept"}).find("-side left"), std::string::npos);
  press(dialog, "reject");
}

TEST_F(PermissionDialogTest, AnswersFollowTheButtons) {
  struct Case {
    const char* how;
    bool expected;
  };
  for (const Case c : {Case{"accept", true}, Case{"reject", false}, Case{"window manager", false}}) {
    PermissionDialog dialog(tk, ".", "42");
    const std::string how = c.how;
    tk.post([&] {
      if (how == "window manager") {
        close_with_window_manager(dialog);
      } else {
        press(dialog, how);
      }
    });
    EXPECT_EQ(dialog.wait(), c.expected) << c.how;
    EXPECT_EQ(dialog.accepted(), c.expected) << c.how;
    EXPECT_EQ(tk.call({"winfo", "exists", dialog.window()}), "0");
  }
}

TEST_F(PermissionDialogTest, WaitKeepsPostedWorkRunning) {
  PermissionDialog dialog(tk, ".", "7");
  std::vector<int> seen;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) tk.post([&, i] { seen.push_back(i); });
    tk.post([&] { press(dialog, "accept"); });
  });
  const bool answer = dialog.wait();
  poster.join();
  EXPECT_TRUE(answer);
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST_F(PermissionDialogTest, NestedDialogsAnswerInnermostFirst) {
  std::vector<std::string> answers;
  PermissionDialog first(tk, ".", "111");
  tk.post([&] {
    PermissionDialog second(tk, ".", "222");
    EXPECT_EQ(tk.call({"grab", "current"}), second.window());
    // The earlier dialog is answered first, yet its wait cannot return before the later one's.
    press(first, "accept");
    tk.post([&] { press(second, "reject"); });
    answers.push_back(std::string("222:") + (second.wait() ? "yes" : "no"));
  });
  answers.push_back(std::string("111:") + (first.wait() ? "yes" : "no"));
  EXPECT_EQ(answers, (std::vector<std::string>{"222:no", "111:yes"}));
}

}  // namespace
}  // namespace zuva

