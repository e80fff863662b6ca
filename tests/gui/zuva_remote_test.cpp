// The client program itself: it opens its main window, and closing that window ends the process
// at once and cleanly while its network thread still runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <X11/Xlib.h>
#include <sys/wait.h>

#include "support/log_file.hpp"
#include "support/process.hpp"
#include "support/waiting.hpp"
#include "support/x11_desk.hpp"

namespace zuva {
namespace {

using namespace std::chrono_literals;

class ClientProgramTest : public ::testing::Test {
 protected:
  test::X11Desk desk{std::getenv("DISPLAY")};
  Display* display = desk.display();
};

TEST_F(ClientProgramTest, ShowsItsWindowAndEndsAtOnceWhenItIsClosed) {
  const std::string log = testing::TempDir() + "zuva-remote-stderr.log";
  test::ChildProcess client({ZUVA_REMOTE_PATH}, log);
  Window window = None;
  ASSERT_TRUE(test::eventually(
      [&] {
        window = desk.find_window("ZUVA Remote").value_or(None);
        return window != None;
      },
      10s));

  XWindowAttributes attributes{};
  ASSERT_TRUE(test::eventually(
      [&] { return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable; }, 5s));
  EXPECT_EQ(attributes.width, 500);
  EXPECT_EQ(attributes.height, 500);
  EXPECT_EQ(attributes.x, (1920 - 500) / 2);
  EXPECT_EQ(attributes.y, (1080 - 500) / 2);

  // The icon shipped beside the program: its largest entry is 64x64.
  const auto icon = desk.net_wm_icon(window);
  ASSERT_GE(icon.size(), 2u);
  EXPECT_EQ(icon[0], 64u);
  EXPECT_EQ(icon[1], 64u);

  desk.close_window(window);
  ASSERT_TRUE(test::eventually([&] { return !client.running(); }, 5s)) << "still running after its window was closed";
  const int status = client.stop(SIGKILL);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string errors = test::read_file(log);
  EXPECT_EQ(errors.find("[ERROR]"), std::string::npos) << errors;
}

}  // namespace
}  // namespace zuva
