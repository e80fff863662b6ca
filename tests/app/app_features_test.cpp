// The extensions the App announces and uses as a host: through the real relay, a viewer that
// announced regions gets region updates (tag 2) for a change on the screen, a base viewer only
// full frames (tag 1), and only the announcing viewer hears the App's features.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app_harness.hpp"
#include "session_partner.hpp"
#include "support/relay_process.hpp"
#include "support/x11_desk.hpp"

namespace zuva::test {
namespace {

// The sequence number of a tag-2 update.
std::uint32_t sequence_of(const std::string& update) {
  std::uint32_t seq = 0;
  for (int i = 1; i <= 4; ++i) seq = (seq << 8) | static_cast<std::uint8_t>(update.at(i));
  return seq;
}

// Reads until nothing has come for a second, acknowledging every update as a viewer does.
bool settle_acknowledging(Partner& viewer) {
  const Deadline deadline(10s);
  while (!deadline.passed()) {
    const auto message = viewer.binary(1s);
    if (!message) return true;
    if (message->at(0) == 2) viewer.send("frame_ack", {{"seq", sequence_of(*message)}});
  }
  return false;
}

struct FeaturesCase {
  const char* name;
  std::optional<std::string> viewer_features;  // none: a base viewer
  const char* partner_features;                // what the viewer hears of the App, as JSON; "" for none
  std::uint8_t update_tag;                      // the binary tag a change on the screen arrives as
};

class AppFeatures : public testing::TestWithParam<FeaturesCase> {};

TEST_P(AppFeatures, HostUsesWhatTheViewerAnnounced) {
  const FeaturesCase& c = GetParam();
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness(relay_url(relay->port()));
  harness.run([&](AppHarness& app) {
    const std::string id = app.wait_for_id();
    app.tk({"wm", "geometry", ".", "+2400+100"});
    Partner viewer(join(relay->port(), {}, 0, c.viewer_features));
    viewer.send("connect_request", {{"target_id", id}});
    const auto dialogs = wait_for_dialogs(app, 1);
    ASSERT_EQ(dialogs.size(), 1u);
    answer(app, dialogs[0], true);
    const auto started = viewer.control("session_started");
    ASSERT_TRUE(started);
    if (*c.partner_features == '\0') {
      EXPECT_FALSE(started->contains("partner_features"));
    } else {
      EXPECT_EQ(started->at("partner_features"), boost::json::parse(c.partner_features));
    }

    const auto first = viewer.binary(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(static_cast<std::uint8_t>(first->at(0)), 1) << "a session starts with a full frame";
    ASSERT_TRUE(settle_acknowledging(viewer));
    X11Desk desk(std::getenv("DISPLAY"));
    desk.show_picture(solid_picture(120, 80, {0, 0, 255}), 300, 200);
    const auto update = viewer.binary(5s);
    ASSERT_TRUE(update);
    EXPECT_EQ(static_cast<std::uint8_t>(update->at(0)), c.update_tag);
  });
}

INSTANTIATE_TEST_SUITE_P(Table, AppFeatures,
                         testing::Values(FeaturesCase{"base_viewer", std::nullopt, "", 1},
                                         FeaturesCase{"regions_viewer", "input2, regions", R"(["input2","regions","presence","e2e"])", 2},
                                         FeaturesCase{"viewer_without_regions", "input2", R"(["input2","regions","presence","e2e"])", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuva::test
