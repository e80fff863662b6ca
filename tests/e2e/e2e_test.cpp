// What the two users do and see, across processes: real relay with TLS, two real clients on two
// displays, xdotool and xclip as the users' hands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "e2e_world.hpp"
#include "support/log_file.hpp"
#include "support/waiting.hpp"

namespace zuva::test {
namespace {

using namespace std::chrono_literals;

E2eWorld* world = nullptr;
RgbPicture left_picture;   // what the host shows on monitor 1
RgbPicture right_picture;  // and on monitor 2
Window left_window = 0;

double picture_distance(const RgbPicture& host_monitor) { return world->picture_distance(host_monitor); }
bool viewer_shows(const RgbPicture& host_monitor) { return world->viewer_shows(host_monitor); }

// The viewer's point over the image that maps to host pixel (x, y) of the shown monitor.
std::pair<int, int> viewer_point_for(int x, int y) {
  const auto point = world->viewer_point_for(x, y, 1920, 1080);
  EXPECT_TRUE(point);
  return point.value_or(std::pair{0, 0});
}

void start_session() {
  ASSERT_TRUE(world->start_session(left_picture)) << "distance " << picture_distance(left_picture);
}

void end_session_from_viewer() {
  world->viewer.press_disconnect();
  ASSERT_TRUE(eventually([] { return !world->viewer.desk->find_window(world->viewer_title()); }, 10s));
}

TEST(EndToEnd, RefusalShowsTheErrorBoxOnTheViewer) {
  world->viewer_asks_for_host();
  ASSERT_TRUE(world->host_answers(false));
  auto& viewer = world->viewer;
  ASSERT_TRUE(eventually([&] { return viewer.desk->find_window("Greška").has_value(); }, 10s));
  world->screenshot("refused");
  viewer.focus_window("Greška");
  viewer.tool({"xdotool", "key", "Return"});
  ASSERT_TRUE(eventually([&] { return !viewer.desk->find_window("Greška"); }, 10s));
  EXPECT_FALSE(viewer.desk->find_window(world->viewer_title()));
  // A refusal leaves nothing to end: the ID field, which kept the focus, takes a new ID at once.
  // Tab moves on to "Poveži se", where the next request's Tab starts from.
  viewer.focus_window("ZUVA Remote");
  viewer.tool({"xdotool", "key", "Tab"});
}

TEST(EndToEnd, ViewerSeesTheHostsFirstMonitorAndItsChanges) {
  start_session();
  const auto red = solid_picture(300, 200, {230, 20, 20});
  const Window patch = world->host.desk->show_picture(red, 400, 300);
  RgbPicture changed = left_picture;
  for (int y = 0; y < 200; ++y) {
    std::copy_n(red.pixels.begin() + y * 300 * 3, 300 * 3, changed.pixels.begin() + ((300 + y) * 1920 + 400) * 3);
  }
  EXPECT_TRUE(eventually([&] { return viewer_shows(changed); }, 10s)) << "distance " << picture_distance(changed);
  world->screenshot("changed");
  world->host.desk->destroy_window(patch);
  EXPECT_TRUE(eventually([] { return viewer_shows(left_picture); }, 10s));
}

TEST(EndToEnd, TheSessionIsSealedAndBothSidesHaveOneCode) {
  // What the host's dialog showed and what the viewer's toolbar shows, as each client logged it.
  const std::regex sealed(R"(The session is end-to-end encrypted, code (\d{6}))");
  const auto host_code = wait_for_log(world->host.log_path, sealed, 5s);
  const auto viewer_code = wait_for_log(world->viewer.log_path, sealed, 5s);
  ASSERT_TRUE(host_code) << read_file(world->host.log_path);
  ASSERT_TRUE(viewer_code) << read_file(world->viewer.log_path);
  EXPECT_EQ(*host_code, *viewer_code);
}

TEST(EndToEnd, PointerAndKeysLandOnTheHost) {
  auto& host = *world->host.desk;
  host.take_input_events();
  const auto [vx, vy] = viewer_point_for(800, 400);
  world->viewer.tool({"xdotool", "mousemove", std::to_string(vx), std::to_string(vy)});
  ASSERT_TRUE(eventually([&] {
    const auto [x, y] = host.pointer_position();
    return std::abs(x - 800) <= 1 && std::abs(y - 400) <= 1;
  }, 10s)) << host.pointer_position().first << "," << host.pointer_position().second;

  world->viewer.tool({"xdotool", "click", "1"});
  std::vector<std::string> events;
  ASSERT_TRUE(eventually([&] {
    for (auto& e : host.take_input_events()) events.push_back(e);
    return std::any_of(events.begin(), events.end(), [](const std::string& e) { return e.rfind("button 1 ", 0) == 0; });
  }, 10s));
  const auto click = *std::find_if(events.begin(), events.end(), [](auto& e) { return e.rfind("button 1 ", 0) == 0; });
  int bx = 0, by = 0;
  std::sscanf(click.c_str(), "button 1 %d %d", &bx, &by);
  EXPECT_LE(std::abs(bx - 800), 1);
  EXPECT_LE(std::abs(by - 400), 1);

  host.focus(left_window);
  world->viewer.focus_window(world->viewer_title());
  world->viewer.tool({"xdotool", "type", "--delay", "30", "aA1"});
  events.clear();
  ASSERT_TRUE(eventually([&] {
    for (auto& e : host.take_input_events()) events.push_back(e);
    std::vector<std::string> keys;
    std::copy_if(events.begin(), events.end(), std::back_inserter(keys), [](auto& e) { return e.rfind("key ", 0) == 0; });
    return std::find(keys.begin(), keys.end(), "key 1") != keys.end();
  }, 10s));
  std::vector<std::string> letters;
  for (const auto& e : events) {
    if (e == "key a" || e == "key A" || e == "key 1") letters.push_back(e);
  }
  EXPECT_EQ(letters, (std::vector<std::string>{"key a", "key A", "key 1"}));
}

TEST(EndToEnd, ClipboardTextTravelsBothWaysWithoutEcho) {
  struct Case {
    E2eComputer* from;
    E2eComputer* to;
    const char* text;
  };
  const Case cases[] = {{&world->viewer, &world->host, "Ćao, šta radiš? đžč ŠĐČĆŽ"},
                        {&world->host, &world->viewer, "Zdravo sa hosta: ljubičasto ☕"}};
  // xclip keeps serving until another client takes the selection; an echo would take it.
  std::vector<std::unique_ptr<ChildProcess>> owners;
  for (const auto& c : cases) EXPECT_EQ(world->copy_between(*c.from, *c.to, c.text, owners), "");
}

TEST(EndToEnd, MonitorBarSwitchesToTheSecondMonitor) {
  auto& desk = *world->viewer.desk;
  const auto window = desk.find_window(world->viewer_title());
  ASSERT_TRUE(window);
  // The toolbar is the short full-width row above the canvas; its controls from the left: fit, 1:1,
  // full screen, then one per monitor.
  const auto top = desk.geometry(*window);
  std::vector<Geometry> row;
  for (const Window w : descendants(desk, *window)) {
    const auto g = desk.geometry(w);
    if (desk.children(w).empty() && g.height > 1 && g.height < 60 && g.y < top.y + 60) row.push_back(g);
  }
  ASSERT_GE(row.size(), 5u);
  std::sort(row.begin(), row.end(), [](const Geometry& a, const Geometry& b) { return a.x < b.x; });
  const auto& second = row[4];
  world->viewer.tool({"xdotool", "mousemove", std::to_string(second.x + second.width / 2),
                      std::to_string(second.y + second.height / 2), "click", "1"});
  EXPECT_TRUE(eventually([] { return viewer_shows(right_picture); }, 10s)) << "distance " << picture_distance(right_picture);
  world->screenshot("monitor-2");
}

TEST(EndToEnd, CutConnectionOfTheHostIsSurvived) {
  world->host.proxy->cut_all();
  EXPECT_TRUE(wait_for_log(world->host.log_path, std::regex("Reconnected successfully"), 20s));
  EXPECT_GE(world->host.proxy->connections_accepted(), 2);
  // The picture keeps updating after the resume.
  const auto blue = solid_picture(1920, 1080, {20, 40, 220});
  const Window cover = world->host.desk->show_picture(blue, 1920, 0);
  EXPECT_TRUE(eventually([&] { return viewer_shows(blue); }, 15s)) << "distance " << picture_distance(blue);
  world->screenshot("resumed");
  world->host.desk->destroy_window(cover);
  EXPECT_TRUE(eventually([] { return viewer_shows(right_picture); }, 10s));
}

TEST(EndToEnd, EitherSideEndsTheSessionForBoth) {
  end_session_from_viewer();
  // The host stops streaming: its upstream stays quiet while its screen changes. An update that was
  // already on its way when the session ended (a quality refresh can be half a megabyte) drains first.
  auto before = world->host.proxy->bytes_up();
  ASSERT_TRUE(eventually(
      [&] {
        std::this_thread::sleep_for(300ms);
        const auto now = world->host.proxy->bytes_up();
        const bool quiet = now == before;
        before = now;
        return quiet;
      },
      10s));
  const Window patch = world->host.desk->show_picture(solid_picture(500, 500, {0, 200, 0}), 100, 100);
  std::this_thread::sleep_for(1500ms);
  EXPECT_LT(world->host.proxy->bytes_up() - before, 20000u);
  world->host.desk->destroy_window(patch);

  start_session();
  world->host.press_disconnect();
  EXPECT_TRUE(eventually([] { return !world->viewer.desk->find_window(world->viewer_title()); }, 10s));
}

TEST(EndToEnd, ClosingTheHostsMainWindowEndsItAtOnceAndSendsNothing) {
  start_session();
  auto& host = world->host;
  // The viewer's user holds Ctrl and the left button over the picture as the host's window closes.
  const auto [vx, vy] = viewer_point_for(800, 400);
  world->viewer.tool({"xdotool", "mousemove", std::to_string(vx), std::to_string(vy)});
  world->viewer.focus_window(world->viewer_title());
  world->viewer.tool({"xdotool", "keydown", "Control_L"});
  world->viewer.tool({"xdotool", "mousedown", "1"});
  ASSERT_TRUE(eventually([&] { return !host.desk->keys_down().empty() && host.desk->buttons_down() != 0; }, 10s));
  const std::size_t log_before = world->relay_log().size();
  const auto window = host.desk->find_window("ZUVA Remote");
  ASSERT_TRUE(window);
  host.desk->close_window(*window);
  ASSERT_TRUE(eventually([&] { return !host.client->running(); }, 5s));
  EXPECT_EQ(host.client->stop(SIGKILL), 0);  // the exit status as waitpid gives it: exited with 0
  EXPECT_EQ(host.desk->keys_down(), std::vector<int>{}) << "nothing the viewer held stays down on the host";
  EXPECT_EQ(host.desk->buttons_down(), 0u);
  world->viewer.tool({"xdotool", "mouseup", "1"});
  world->viewer.tool({"xdotool", "keyup", "Control_L"});
  // The relay saw the connection go without a word: the session waits for a resume.
  EXPECT_TRUE(eventually(
      [&] {
        return world->relay_log().find("Client " + host.id + " lost its connection", log_before) != std::string::npos;
      },
      10s));
  EXPECT_EQ(world->relay_log().find("Client " + host.id + " ended its session", log_before), std::string::npos);
}

}  // namespace
}  // namespace zuva::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CLIENT\n", argv[0]);
    return 2;
  }
  using namespace zuva::test;
  E2eWorld world_instance(argv[1]);
  world = &world_instance;
  left_picture = load_picture(ZUVA_E2E_FIXTURE);
  right_picture = load_picture(ZUVA_E2E_FIXTURE);
  // Monitor 2 shows the same desktop mirrored, so the two monitors never look alike.
  for (int y = 0; y < right_picture.height; ++y) {
    for (int x = 0; x < right_picture.width / 2; ++x) {
      for (int c = 0; c < 3; ++c) {
        std::swap(right_picture.pixels[(y * 1920 + x) * 3 + c], right_picture.pixels[(y * 1920 + 1919 - x) * 3 + c]);
      }
    }
  }
  left_window = world->host.desk->show_picture(left_picture, 0, 0);
  world->host.desk->show_picture(right_picture, 1920, 0);
  return RUN_ALL_TESTS();
}
