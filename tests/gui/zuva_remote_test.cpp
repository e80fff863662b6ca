// The client program itself: it opens its main window with its icon and logo, and closing that
// window ends the process at once and cleanly while its network thread still runs. The program is
// the one built here, or the one named by ZUVA_CLIENT_UNDER_TEST (an installed copy).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <X11/Xlib.h>
#include <sys/wait.h>

#include "support/log_file.hpp"
#include "support/process.hpp"
#include "support/rgb_picture.hpp"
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

std::string client_under_test() {
  const char* installed = std::getenv("ZUVA_CLIENT_UNDER_TEST");
  return installed != nullptr ? installed : ZUVA_REMOTE_PATH;
}

// The middle side x side pixels of a picture.
test::RgbPicture middle(const test::RgbPicture& picture, int side) {
  test::RgbPicture part{side, side, {}};
  const int left = (picture.width - side) / 2, top = (picture.height - side) / 2;
  for (int y = top; y < top + side; ++y) {
    const auto row = picture.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * picture.width + left) * 3;
    part.pixels.insert(part.pixels.end(), row, row + side * 3);
  }
  return part;
}

TEST_F(ClientProgramTest, ShowsItsWindowAndEndsAtOnceWhenItIsClosed) {
  const std::string log = testing::TempDir() + "zuva-remote-stderr.log";
  test::ChildProcess client({client_under_test()}, log);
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

  // The logo shipped beside the program, 120x120 on the welcome screen (its first seconds), 121
  // pixels down and centred; its opaque middle is compared.
  constexpr int LOGO = 120, LOGO_LEFT = 190, LOGO_TOP = 121, COMPARED = 60;
  const test::RgbPicture logo = middle(test::load_picture(ZUVA_LOGO_PATH, LOGO, LOGO), COMPARED);
  const test::Geometry at = desk.geometry(window);
  double difference = 0;
  EXPECT_TRUE(test::eventually(
      [&] {
        const test::RgbPicture shown =
            desk.grab(at.x + LOGO_LEFT + (LOGO - COMPARED) / 2, at.y + LOGO_TOP + (LOGO - COMPARED) / 2, COMPARED, COMPARED);
        difference = test::mean_difference(shown, logo);
        return difference < 10;
      },
      3s))
      << "no logo on the welcome screen; mean difference " << difference;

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
