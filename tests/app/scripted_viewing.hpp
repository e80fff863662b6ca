// The App as viewer of a partner played by the scripted relay: the session's start and the
// pictures it is sent. Scenario thread only; the test links zuva_viewer_test_jpeg.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_harness.hpp"
#include "scripted_server.hpp"
#include "shared/models.hpp"
#include "viewer_test_jpeg.hpp"

namespace zuva::test {

inline constexpr const char* PARTNER = "987654321";

// A frame of one colour, as the bytes of its binary message.
inline std::vector<std::uint8_t> solid_frame_bytes(int width, int height, std::array<std::uint8_t, 3> rgb = {90, 90, 90}) {
  const auto image = cell_image(width, height, 1, 1, [&](int, int) { return rgb; });
  return FrameMessage{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), encode_jpeg(image, 80)}
      .to_bytes();
}

inline std::string one_monitor_list(int width, int height) {
  return control_text("monitor_list", {{"monitors", boost::json::array{{{"index", 1}, {"left", 0}, {"top", 0},
                                                                        {"width", width}, {"height", height}}}}});
}

// The App asks PARTNER, which starts the session with token t1 and shows a picture of the monitor.
inline void start_viewing_scripted(WsTestServer& server, AppHarness& app, int width = 800, int height = 600) {
  greet(server, app);
  app.connect_to(PARTNER);
  ASSERT_TRUE(eventually([&] { return sent_of_type(server, "connect_request").size() == 1; }, std::chrono::seconds(5)));
  server.send_text(control_text("session_started", {{"session_token", "t1"}, {"partner_id", PARTNER}}));
  server.send_text(one_monitor_list(width, height));
  server.send_binary(solid_frame_bytes(width, height));
  ASSERT_TRUE(eventually([&] { return app.toplevels(".viewer").size() == 1; }, std::chrono::seconds(5)));
  ASSERT_TRUE(eventually([&] { return app.status() == std::string("Povezan sa ") + PARTNER; }, std::chrono::seconds(5)))
      << app.status();
}

}  // namespace zuva::test
