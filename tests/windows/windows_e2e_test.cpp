// What the two users do and see when one computer runs Windows: the cross-built client under Wine on
// one Xvfb, the Linux client on another, the real relay over TLS between them; xdotool and xclip as
// the users' hands on both screens (Wine bridges the X keyboard, pointer and clipboard). First a
// Windows host with a Linux viewer, then the roles swapped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>

#include "e2e_world.hpp"
#include "support/log_file.hpp"
#include "support/waiting.hpp"
#include "wine_client.hpp"

namespace zuva::test {
namespace {

using namespace std::chrono_literals;

std::string linux_client_binary;
RgbPicture desktop_picture;  // the host's monitor, 1920x1080
constexpr int WIDTH = 1920, HEIGHT = 1080;
// Typed on the viewer: ASCII and the Serbian letters, both cases.
const std::u32string TYPED = U"aA1šđčćžŠĐČĆŽ";

// One arrangement of the two computers for a suite; the desktop picture shown on the host.
struct Arrangement {
  std::unique_ptr<WineDesktop> windows;
  std::unique_ptr<E2eWorld> world;
  Window picture_window = 0;  // shows desktop_picture on the host, and records the keys and buttons it gets

  void set_up(bool windows_host) {
    windows = std::make_unique<WineDesktop>();
    // Wine without a window manager shows a maximised window at its old size: a Windows viewer's
    // screen is larger than the host's monitor, so that its window shows the picture unscaled.
    const auto wine = windows->client(windows_host ? "1920x1080x24" : "2560x1440x24");
    const auto linux = linux_client(linux_client_binary);
    world = std::make_unique<E2eWorld>(windows_host ? wine : linux, windows_host ? linux : wine);
    picture_window = world->host.desk->show_picture(desktop_picture, 0, 0);
  }
  void tear_down() {
    world.reset();
    windows.reset();
  }
};

std::string utf8(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xe0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// The viewer's pointer goes to host pixel (x, y) of the shown monitor, until `landed` holds. Under
// Wine a move can be lost (the X server's later report of an earlier position puts the pointer back,
// or the move comes before the window takes pointer events), so it is made again, from a few pixels
// off so that the X server reports it, until it lands or the patience runs out.
template <typename Landed>
::testing::AssertionResult point_viewer_at(E2eWorld& world, int x, int y, Landed landed) {
  const auto point = world.viewer_point_for(x, y, WIDTH, HEIGHT);
  if (!point) return ::testing::AssertionFailure() << "no viewer point for " << x << "," << y;
  const auto move_to = [&](int dx) {
    world.viewer.tool({"xdotool", "mousemove", std::to_string(point->first + dx), std::to_string(point->second)});
  };
  const bool moved = eventually(landed, world.patience(10s), [&] {
    move_to(-5);
    move_to(0);
    eventually(landed, world.patience(500ms));
  });
  return moved ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the pointer did not land";
}

void types_on_viewer(E2eWorld& world) {
  world.viewer.focus_window(world.viewer_title());
  world.viewer.tool({"xdotool", "type", "--delay", "60", utf8(TYPED)});
}

// The picture, a change of it, and the session ended from either side, for either arrangement.
void session_shows_the_picture_and_its_changes(E2eWorld& world) {
  ASSERT_TRUE(world.start_session(desktop_picture)) << "distance " << world.picture_distance(desktop_picture);
  const auto red = solid_picture(300, 200, {230, 20, 20});
  const Window patch = world.host.desk->show_picture(red, 400, 300);
  RgbPicture changed = desktop_picture;
  for (int y = 0; y < 200; ++y) {
    std::copy_n(red.pixels.begin() + y * 300 * 3, 300 * 3, changed.pixels.begin() + ((300 + y) * WIDTH + 400) * 3);
  }
  EXPECT_TRUE(eventually([&] { return world.viewer_shows(changed); }, world.patience(10s)))
      << "distance " << world.picture_distance(changed);
  world.screenshot("changed");
  world.host.desk->destroy_window(patch);
  EXPECT_TRUE(eventually([&] { return world.viewer_shows(desktop_picture); }, world.patience(10s)));
}

void clipboard_travels_both_ways(E2eWorld& world) {
  std::vector<std::unique_ptr<ChildProcess>> owners;
  EXPECT_EQ(world.copy_between(world.viewer, world.host, "Ćao, šta radiš? đžč ŠĐČĆŽ", owners), "");
  EXPECT_EQ(world.copy_between(world.host, world.viewer, "Zdravo sa hosta: ljubičasto ☕", owners), "");
}

// The viewer's user ends it with `viewer_ends`, then, in a new session, the host's user with
// "Prekini vezu" in the main window.
void either_side_ends_the_session(E2eWorld& world, const std::function<void()>& viewer_ends) {
  viewer_ends();
  EXPECT_TRUE(eventually([&] { return !world.viewer.desk->find_window(world.viewer_title()); }, world.patience(10s)));

  ASSERT_TRUE(world.start_session(desktop_picture)) << "distance " << world.picture_distance(desktop_picture);
  world.host.press_disconnect();
  EXPECT_TRUE(eventually([&] { return !world.viewer.desk->find_window(world.viewer_title()); }, world.patience(10s)));
}

// The suite of one arrangement: its two computers live from its first test to its last.
template <bool WINDOWS_HOST>
class Arranged : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { arrangement().set_up(WINDOWS_HOST); }
  static void TearDownTestSuite() { arrangement().tear_down(); }
  static Arrangement& arrangement() {
    static Arrangement computers;
    return computers;
  }
  E2eWorld& world = *arrangement().world;
};

// ---- A Windows host, a Linux viewer ----

using WindowsHost = Arranged<true>;

TEST_F(WindowsHost, ViewerSeesTheWindowsScreenAndItsChanges) { session_shows_the_picture_and_its_changes(world); }

// The recording window's reports (input_recorder_win.cpp), from its log.
struct Recorded {
  std::vector<std::pair<int, int>> moves, downs;
  std::u32string chars;
};

Recorded read_recorded(const std::string& log) {
  Recorded recorded;
  std::istringstream lines(read_file(log));
  std::string line;
  while (std::getline(lines, line)) {
    int x = 0, y = 0;
    unsigned unit = 0;
    if (std::sscanf(line.c_str(), "move %d %d", &x, &y) == 2) recorded.moves.emplace_back(x, y);
    if (std::sscanf(line.c_str(), "down %d %d", &x, &y) == 2) recorded.downs.emplace_back(x, y);
    // The typed letters are all in the Basic Multilingual Plane: one UTF-16 unit each.
    if (std::sscanf(line.c_str(), "char U+%x", &unit) == 1) recorded.chars += static_cast<char32_t>(unit);
  }
  return recorded;
}

bool near(const std::pair<int, int>& point, int x, int y) {
  return std::abs(point.first - x) <= 1 && std::abs(point.second - y) <= 1;
}

TEST_F(WindowsHost, PointerClicksAndKeysReachAWindowsWindow) {
  // A session runs from the test before; the window covers the Windows screen from now on.
  const std::string log = world.work_dir() + "/recorder.log";
  ChildProcess recorder(arrangement().windows->recorder(), log, {"DISPLAY=" + world.host.display->name()});
  ASSERT_TRUE(wait_for_log(log, std::regex("ready"), world.patience(30s))) << read_file(log);

  ASSERT_TRUE(point_viewer_at(world, 800, 400, [&] {
    const auto moves = read_recorded(log).moves;
    return std::any_of(moves.begin(), moves.end(), [](const auto& p) { return near(p, 800, 400); });
  })) << read_file(log);
  world.viewer.tool({"xdotool", "click", "1"});
  ASSERT_TRUE(eventually([&] { return !read_recorded(log).downs.empty(); }, world.patience(10s))) << read_file(log);
  const auto click = read_recorded(log).downs.front();
  EXPECT_TRUE(near(click, 800, 400)) << click.first << "," << click.second;

  types_on_viewer(world);
  EXPECT_TRUE(eventually([&] { return read_recorded(log).chars.size() >= TYPED.size(); }, world.patience(15s)));
  EXPECT_EQ(utf8(read_recorded(log).chars), utf8(TYPED));
}

TEST_F(WindowsHost, ClipboardTextTravelsBothWaysWithoutEcho) { clipboard_travels_both_ways(world); }

TEST_F(WindowsHost, PrekiniVezuOnEitherSideEndsTheSession) {
  either_side_ends_the_session(world, [&] { world.viewer.press_disconnect(); });
}

// ---- A Linux host, a Windows viewer ----

using WindowsViewer = Arranged<false>;

TEST_F(WindowsViewer, ViewerSeesTheLinuxScreenAndItsChanges) { session_shows_the_picture_and_its_changes(world); }

TEST_F(WindowsViewer, PointerClicksAndKeysReachTheLinuxHost) {
  auto& host = *world.host.desk;
  host.take_input_events();
  ASSERT_TRUE(point_viewer_at(world, 800, 400, [&] { return near(host.pointer_position(), 800, 400); }))
      << host.pointer_position().first << "," << host.pointer_position().second;

  world.viewer.tool({"xdotool", "click", "1"});
  std::vector<std::string> events;
  const auto take = [&] {
    for (auto& e : host.take_input_events()) events.push_back(e);
  };
  ASSERT_TRUE(eventually(
      [&] {
        take();
        return std::any_of(events.begin(), events.end(), [](const std::string& e) { return e.rfind("button 1 ", 0) == 0; });
      },
      world.patience(10s)));
  const auto click = *std::find_if(events.begin(), events.end(), [](auto& e) { return e.rfind("button 1 ", 0) == 0; });
  int bx = 0, by = 0;
  std::sscanf(click.c_str(), "button 1 %d %d", &bx, &by);
  EXPECT_TRUE(near({bx, by}, 800, 400)) << click;

  host.focus(arrangement().picture_window);
  events.clear();
  types_on_viewer(world);
  // The host types a letter its keymap lacks by its Unicode keysym (U0161 for š).
  std::vector<std::string> want;
  for (const char32_t c : TYPED) {
    char name[16];
    std::snprintf(name, sizeof name, c < 0x80 ? "key %c" : "key U%04X", static_cast<unsigned>(c));
    want.push_back(name);
  }
  std::vector<std::string> letters;
  EXPECT_TRUE(eventually(
      [&] {
        take();
        letters.clear();
        std::copy_if(events.begin(), events.end(), std::back_inserter(letters),
                     [&](const std::string& e) { return std::find(want.begin(), want.end(), e) != want.end(); });
        return letters.size() >= want.size();
      },
      world.patience(15s)));
  EXPECT_EQ(letters, want) << ::testing::PrintToString(events);
}

TEST_F(WindowsViewer, ClipboardTextTravelsBothWaysWithoutEcho) { clipboard_travels_both_ways(world); }

// Under Wine without a window manager the keys meant for a main window below the viewer window do
// not reach it: the viewer's user ends the session with the toolbar's "Prekini vezu".
TEST_F(WindowsViewer, PrekiniVezuOnEitherSideEndsTheSession) {
  either_side_ends_the_session(world, [&] { ASSERT_TRUE(world.viewer_clicks_disconnect()); });
}

}  // namespace
}  // namespace zuva::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LINUX-CLIENT\n", argv[0]);
    return 2;
  }
  zuva::test::linux_client_binary = argv[1];
  zuva::test::desktop_picture = zuva::test::load_picture(ZUVA_E2E_FIXTURE);
  return RUN_ALL_TESTS();
}
