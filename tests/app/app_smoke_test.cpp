/*
 * Runs the App against a relay process on loopback, up to the ID arriving.
 */
#include <gtest/gtest.h>

#include "app_harness.hpp"
#include "support/relay_process.hpp"

namespace zuva::test {
namespace {

TEST(AppSmoke, ShowsTheIdTheRelayAssigned) {
  auto* relay = new RelayProcess({"--plain"});
  AppHarness harness("ws://127.0.0.1:" + std::to_string(relay->port()));
  harness.run([&](AppHarness& app) {
    const std::string id = app.wait_for_id();
    EXPECT_EQ(id.size(), 9u) << id;
    // Checked once, without polling, so the status must already be set when the ID shows.
    EXPECT_EQ(app.status(), "Spreman");
  });
}

}  // namespace
}  // namespace zuva::test
