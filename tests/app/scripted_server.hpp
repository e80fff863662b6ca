// The App's relay played by the scriptable WebSocket server: its greeting and what the App sent it.
// Scenario thread only.
#pragma once

#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "app_harness.hpp"
#include "support/waiting.hpp"
#include "support/ws_client.hpp"
#include "support/ws_test_server.hpp"

namespace zuva::test {

inline constexpr const char* APP_ID = "100200300";

// The App's first connection to a scripted server, given its ID.
inline std::string greet(WsTestServer& server, AppHarness& app) {
  EXPECT_TRUE(eventually([&] { return server.connection_count() == 1; }, std::chrono::seconds(5)));
  server.send_text(control_text("assign_id", {{"id", APP_ID}}));
  return app.wait_for_id();
}

// Control messages of a type that the App sent the scripted server on a connection.
inline std::vector<boost::json::object> sent_of_type(WsTestServer& server, const std::string& type, int connection = 0) {
  std::vector<boost::json::object> found;
  for (const auto& message : server.received(connection)) {
    if (!message.text) continue;
    auto object = boost::json::parse(message.data).as_object();
    if (object.at("type").as_string() == type) found.push_back(std::move(object));
  }
  return found;
}

// Frames the App sent the scripted server on a connection.
inline std::size_t frames_sent(WsTestServer& server, int connection = 0) {
  std::size_t count = 0;
  for (const auto& message : server.received(connection)) count += message.text ? 0 : 1;
  return count;
}

}  // namespace zuva::test
