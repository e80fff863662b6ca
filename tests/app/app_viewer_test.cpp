// The viewer's road: the App asks a scripted host through the real relay, opens its viewer window,
// draws the host's frames, sends the user's input and ends the session from either control.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>

#include "app_harness.hpp"
#include "client/gui/theme.hpp"
#include "support/relay_process.hpp"
#include "support/tcp_proxy.hpp"
#include "session_partner.hpp"
#include "shown_pixel.hpp"
#include "viewer_test_jpeg.hpp"
#include "support/waiting.hpp"
#include "support/x11_desk.hpp"

namespace zuva::test {
namespace {

void send_one_monitor(Partner& host, int width, int height) {
  host.send("monitor_list",
            {{"monitors", boost::json::array{{{"index", 1}, {"left", 0}, {"top", 0}, {"width", width}, {"height", height}}}}});
}

std::string wait_for_viewer(AppHarness& app) {
  std::vector<std::string> windows;
  eventually([&] { return (windows = app.toplevels(".viewer")).size() == 1; }, 5s);
  return windows.size() == 1 ? windows[0] : "";
}

// The host's one monitor arrives; returns the viewer window it sized, or "" when none opened.
std::string open_window_for_one_monitor(AppHarness& app, Partner& host, int width, int height) {
  send_one_monitor(host, width, height);
  return wait_for_viewer(app);
}

TEST(AppViewer, OpensSizedWindowDrawsFramesAndSendsInput) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    Partner host = start_viewing(app, relay->port());
    const std::string window = open_window_for_one_monitor(app, host, 800, 600);
    ASSERT_FALSE(window.empty());
    const std::string canvas = window + ".canvas";
    // Named after the host; its toolbar above a canvas of the monitor's size, centred on the first
    // monitor of the 3840x1080 screen (none is marked primary), not across the seam.
    EXPECT_EQ(app.tk({"wm", "title", window}), "ZUVA Remote – " + host.id());
    EXPECT_TRUE(eventually([&] { return app.tk({"winfo", "height", canvas}) == "600"; }, 5s));
    const int bar = std::stoi(app.tk({"winfo", "height", window + ".toolbar"}));
    const std::string geometry = "800x" + std::to_string(600 + bar) + "+560+" + std::to_string((1080 - 600 - bar) / 2);
    EXPECT_TRUE(eventually([&] { return app.tk({"wm", "geometry", window}) == geometry; }, 5s))
        << app.tk({"wm", "geometry", window}) << " not " << geometry;
    EXPECT_EQ(app.tk({"winfo", "children", window + ".toolbar.monitors"}), "") << "one monitor offers no choice";
    EXPECT_TRUE(eventually([&] { return app.status() == "Povezan sa " + host.id(); }, 5s)) << app.status();

    const auto image = cell_image(800, 600, 2, 1, [](int column, int) {
      return column == 0 ? std::array<std::uint8_t, 3>{0, 200, 0} : std::array<std::uint8_t, 3>{0, 0, 200};
    });
    const FrameMessage frame{800, 600, encode_jpeg(image, 90)};
    const auto bytes = frame.to_bytes();
    host.send_binary(std::string(bytes.begin(), bytes.end()));
    std::string item;
    EXPECT_TRUE(eventually([&] { return !(item = app.tk({canvas, "find", "all"})).empty(); }, 5s));
    ASSERT_FALSE(item.empty());
    const std::string image_name = app.tk({canvas, "itemcget", item, "-image"});
    EXPECT_EQ(app.tk({"image", "width", image_name}), "800");
    EXPECT_TRUE(eventually([&] { return shown_pixel(app, canvas, 200, 300).g > 150; }, 5s));
    EXPECT_TRUE(eventually([&] { return shown_pixel(app, canvas, 600, 300).b > 150; }, 5s));

    app.tk({"event", "generate", canvas, "<Motion>", "-x", 400, "-y", 300});
    auto event = host.control("input_event");
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, boost::json::parse(R"({"action":"mouse_move","x":400,"y":300})").as_object());
    app.tk({"focus", "-force", canvas});
    eventually([&] { return app.tk({"focus"}) == canvas; }, 3s);
    app.tk({"event", "generate", canvas, "<KeyPress>", "-keysym", "a"});
    event = host.control("input_event");
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, boost::json::parse(R"({"action":"key_down","key":"a"})").as_object());
  });
}

// The toolbar's round trip is the viewer's link to the relay (the only one it can time): through a
// link that delays what the viewer sends, it shows the delay and little more, from the session's start.
TEST(AppViewer, TheToolbarShowsTheRoundTripToTheRelay) {
  constexpr int DELAY_MS = 120;
  auto* relay = new RelayProcess({"--plain"});
  auto* proxy = new TcpProxy(0, relay->port(), {.one_way = std::chrono::milliseconds(DELAY_MS)});
  AppHarness harness(relay_url(proxy->port()));
  harness.run([&](AppHarness& app) {
    Partner host = start_viewing(app, relay->port());
    const std::string window = open_window_for_one_monitor(app, host, 800, 600);
    ASSERT_FALSE(window.empty());
    const std::regex reading_shape(R"(\d+ slika/s · \d+ kbit/s · (\d+) ms)");
    std::string reading;
    std::smatch parts;
    ASSERT_TRUE(eventually(
        [&] {
          reading = app.tk({window + ".toolbar.quality", "cget", "-text"});
          return std::regex_match(reading, parts, reading_shape);
        },
        5s))
        << reading;
    const int round_trip_ms = std::stoi(parts[1].str());
    std::printf("[ figures ] toolbar: \"%s\" over a link delayed by %d ms\n", reading.c_str(), DELAY_MS);
    EXPECT_GE(round_trip_ms, DELAY_MS);
    EXPECT_LT(round_trip_ms, DELAY_MS + 200);
  });
}

// The user's ways to end the session: the main window's button, the viewer window's close button
// and the toolbar's "Prekini vezu".
class AppViewerEnds : public ::testing::TestWithParam<const char*> {};

TEST(AppViewer, TheFirstFrameIsShownEvenWhenItArrivesBeforeTheWindow) {
  // A still host screen sends one frame at the start and no other; it must not be lost because
  // the window did not exist yet.
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    // The GUI thread is busy (a blocking Tcl wait) while the session starts and the frame arrives.
    Partner host = start_viewing(app, relay->port(), [&] { app.tk({"after", "0", "after 1500"}); });
    const auto image = cell_image(640, 360, 1, 1, [](int, int) { return std::array<std::uint8_t, 3>{200, 0, 0}; });
    const auto bytes = FrameMessage{640, 360, encode_jpeg(image, 90)}.to_bytes();
    host.send_binary(std::string(bytes.begin(), bytes.end()));
    const std::string window = wait_for_viewer(app);
    ASSERT_FALSE(window.empty());
    const std::string canvas = window + ".canvas";
    std::string item;
    ASSERT_TRUE(eventually([&] { return !(item = app.tk({canvas, "find", "all"})).empty(); }, 5s));
    // Ten pixels into the picture, wherever the letterbox put it.
    const std::string coords = app.tk({canvas, "coords", item});
    const int x = std::stoi(coords), y = std::stoi(coords.substr(coords.find(' ') + 1));
    EXPECT_TRUE(eventually([&] { return shown_pixel(app, canvas, x + 10, y + 10).r > 150; }, 5s)) << coords;
  });
}

TEST_P(AppViewerEnds, SendsDisconnectAndDestroysTheWindow) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    Partner host = start_viewing(app, relay->port());
    const std::string window = open_window_for_one_monitor(app, host, 800, 600);
    ASSERT_FALSE(window.empty());
    // The start's own status comes after the window; the user acts on a started session.
    ASSERT_TRUE(eventually([&] { return app.status() == "Povezan sa " + host.id(); }, 5s)) << app.status();
    if (std::string(GetParam()) == "button") {
      app.press_disconnect();
    } else if (std::string(GetParam()) == "toolbar") {
      app.tk({window + ".toolbar.end", "invoke"});
    } else {
      app.tk({"eval", app.tk({"wm", "protocol", window, "WM_DELETE_WINDOW"})});
    }
    const auto ended = host.control("disconnect");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->at("reason").as_string(), "Partner je prekinuo vezu.");
    EXPECT_TRUE(eventually([&] { return app.toplevels(".viewer").empty(); }, 5s));
    EXPECT_EQ(app.status(), "Veza prekinuta");
    EXPECT_TRUE(app.connect_enabled());
    EXPECT_FALSE(app.disconnect_enabled());
  });
}

INSTANTIATE_TEST_SUITE_P(Controls, AppViewerEnds, ::testing::Values("button", "window_close", "toolbar"));

// A refused or failed request leaves nothing to end: the red text stays and the user may ask again.
struct RefusedCase {
  const char* name;
  std::function<std::string(Partner& host)> refuse;  // returns the text shown
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class AppViewerRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(AppViewerRefused, ShowsTheRedTextAndLetsTheUserAskAgain) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    app.wait_for_id();
    Partner host(join(relay->port()));
    app.connect_to(host.id());
    ASSERT_TRUE(host.control("connect_request"));
    const std::string text = GetParam().refuse(host);
    EXPECT_EQ(app.dismiss_error_box(), std::optional<std::string>(text));
    EXPECT_TRUE(eventually([&] { return app.status() == text && app.status_colour() == STATUS_BAD; }, 5s))
        << app.status();
    EXPECT_TRUE(app.toplevels(".viewer").empty());
    EXPECT_FALSE(app.disconnect_enabled());
    EXPECT_TRUE(app.connect_enabled());
    EXPECT_EQ(app.tk({".panel.connect_box.target", "cget", "-state"}), "normal");

    // Asked again, the host accepts this time.
    Partner second(join(relay->port()));
    app.connect_to(second.id());
    ASSERT_TRUE(second.control("connect_request"));
    second.send("connect_response", {{"accepted", true}});
    EXPECT_TRUE(second.control("session_started"));
    EXPECT_TRUE(eventually([&] { return app.status() == "Povezan sa " + second.id(); }, 5s)) << app.status();
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppViewerRefused,
    ::testing::Values(RefusedCase{"refused_by_the_host",
                                  [](Partner& host) {
                                    host.send("connect_response", {{"accepted", false}});
                                    return std::string("Korisnik je odbio zahtev.");
                                  }},
                      RefusedCase{"the_host_went_away",
                                  [](Partner& host) {
                                    host.drop();
                                    return "Klijent " + host.id() + " više nije dostupan.";
                                  }}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuva::test
