/*
 * Checks the conversion of monitor records to their JSON list and back. The way back is strict: a
 * malformed list raises a std::runtime_error whose exact text is compared, and numbers must be
 * integers that fit 32 signed bits.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "shared/monitor.hpp"

namespace zuva {
namespace {

TEST(MonitorList, RoundTripsThroughTheWireForm) {
  // The second monitor has negative coordinates, as one placed left of and slightly above the
  // first would.
  const std::vector<MonitorRecord> monitors{{1, 0, 0, 1920, 1080}, {2, -1280, -24, 1280, 1024}};
  const auto payload = boost::json::object{{"monitors", monitor_list_json(monitors)}};
  // boost::json's own serializer writes no spaces, so the expected text is compact. Only the
  // members, their order and their values matter here.
  EXPECT_EQ(boost::json::serialize(payload),
            R"({"monitors":[{"index":1,"left":0,"top":0,"width":1920,"height":1080},)"
            R"({"index":2,"left":-1280,"top":-24,"width":1280,"height":1024}]})");
  EXPECT_EQ(monitor_list(payload), monitors);
  // A payload without the member counts as an empty list, whereas a member of the wrong kind is an
  // error, as the next test shows.
  EXPECT_TRUE(monitor_list(boost::json::object{}).empty());
  EXPECT_TRUE(monitor_list(boost::json::object{{"monitors", boost::json::array{}}}).empty());
}

TEST(MonitorList, MalformedListsFailWithTheirReason) {
  struct Case {
    const char* payload;
    const char* error;
  };
  // Each payload breaks one rule, so the reason reported is unambiguous. The values 2147483648 and
  // -2147483649 lie one step outside the range and are reported as not being integers, just like
  // 0.5 and "0".
  const Case cases[] = {
      {R"([])", "Payload is not an object"},
      {R"({"monitors": {}})", "Member is not an array: monitors"},
      {R"({"monitors": [1]})", "Monitor record is not an object"},
      {R"({"monitors": [{"index": 1, "left": 0, "top": 0, "width": 1920}]})", "Monitor record lacks height"},
      {R"({"monitors": [{"index": 1, "left": 0.5, "top": 0, "width": 1, "height": 1}]})",
       "Member is not an integer: left"},
      {R"({"monitors": [{"index": 2147483648, "left": 0, "top": 0, "width": 1, "height": 1}]})",
       "Member is not an integer: index"},
      {R"({"monitors": [{"index": 1, "left": -2147483649, "top": 0, "width": 1, "height": 1}]})",
       "Member is not an integer: left"},
      {R"({"monitors": [{"index": 1, "left": 0, "top": "0", "width": 1, "height": 1}]})",
       "Member is not an integer: top"},
  };
  for (const auto& c : cases) {
    try {
      monitor_list(boost::json::parse(c.payload));
      // ADD_FAILURE records the failure and lets the loop go on to the remaining cases.
      ADD_FAILURE() << "no error for " << c.payload;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.payload;
    }
  }
}

TEST(MonitorList, AcceptsTheWholeIntRange) {
  // Both limits themselves are accepted, the counterpart of the two cases above that lie one step
  // beyond them.
  const auto payload = boost::json::parse(
      R"({"monitors": [{"index": 2147483647, "left": -2147483648, "top": 0, "width": 1, "height": 1}]})");
  EXPECT_EQ(monitor_list(payload), (std::vector<MonitorRecord>{{2147483647, -2147483648, 0, 1, 1}}));
}

}  // namespace
}  // namespace zuva
