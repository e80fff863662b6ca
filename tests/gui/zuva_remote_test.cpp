// The client program itself: it opens its main window with its icon and logo, and closing that
// window ends the process at once and cleanly while its network thread still runs. The program is
// the one built here, or the one named by ZUVA_CLIENT_UNDER_TEST (an installed copy).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/wait.h>

#include "support/process.hpp"
#include "support/x11_desk.hpp"

namespace zuva {
namespace {

using namespace std::chrono_literals;

template <typename Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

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

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(ClientProgramTest, ShowsItsWindowAndEndsAtOnceWhenItIsClosed) {
  const std::string log = testing::TempDir() + "zuva-remote-stderr.log";
  test::ChildProcess client({client_under_test()}, log);
  Window window = None;
  ASSERT_TRUE(wait_until(
      [&] {
        window = desk.find_window("ZUVA Remote").value_or(None);
        return window != None;
      },
      10s));

  XWindowAttributes attributes{};
  ASSERT_TRUE(wait_until(
      [&] { return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable; }, 5s));
  EXPECT_EQ(attributes.width, 500);
  EXPECT_EQ(attributes.height, 500);
  EXPECT_EQ(attributes.x, (1920 - 500) / 2);
  EXPECT_EQ(attributes.y, (1080 - 500) / 2);

  // The icon shipped beside the program: its largest entry is 64x64.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* icon = nullptr;
  ASSERT_EQ(XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL,
                               &type, &format, &count, &remaining, &icon),
            Success);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(reinterpret_cast<const unsigned long*>(icon)[0], 64u);
  EXPECT_EQ(reinterpret_cast<const unsigned long*>(icon)[1], 64u);
  XFree(icon);

  // The logo shipped beside the program, 120x120 on the welcome screen (its first seconds), 121
  // pixels down and centred; its opaque middle is compared.
  constexpr int LOGO = 120, LOGO_LEFT = 190, LOGO_TOP = 121, COMPARED = 60;
  const test::RgbPicture logo = middle(test::load_picture(ZUVA_LOGO_PATH, LOGO, LOGO), COMPARED);
  const test::Geometry at = desk.geometry(window);
  double difference = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        const test::RgbPicture shown =
            desk.grab(at.x + LOGO_LEFT + (LOGO - COMPARED) / 2, at.y + LOGO_TOP + (LOGO - COMPARED) / 2, COMPARED, COMPARED);
        difference = test::mean_difference(shown, logo);
        return difference < 10;
      },
      3s))
      << "no logo on the welcome screen; mean difference " << difference;

  desk.close_window(window);
  ASSERT_TRUE(wait_until([&] { return !client.running(); }, 5s)) << "still running after its window was closed";
  const int status = client.stop(SIGKILL);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string errors = read_text(log);
  EXPECT_EQ(errors.find("[ERROR]"), std::string::npos) << errors;
}

}  // namespace
}  // namespace zuva
