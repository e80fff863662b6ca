/*
 * Checks which payloads is_well_formed_forward accepts for each message type, one table row per
 * case. A row's text is parsed before the check sees it, so the rows test the shape of a JSON
 * value, not its syntax. The parameterised test compares the answer with the row's expected value
 * and, on a mismatch, prints the type's wire name and the payload.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "relay/message_checks.hpp"

namespace zuva {
namespace {

struct Case {
  MessageType type;
  // Has to be valid JSON, because boost::json::parse throws on a syntax error and the row would
  // then fail before its check ran. The top level need not be an object: some rows pass an array,
  // a string or null.
  const char* payload;
  bool well_formed;
};

class ForwardChecks : public testing::TestWithParam<Case> {};

TEST_P(ForwardChecks, Table) {
  const Case& c = GetParam();
  EXPECT_EQ(is_well_formed_forward(c.type, boost::json::parse(c.payload)), c.well_formed)
      << wire_string(c.type) << " " << c.payload;
}

using T = MessageType;
// An input_event needs a string action, yet an unknown one such as wave passes. Coordinates are
// integers and may be negative; 1.5, "1" and 99999999999, which does not fit 32 bits, are refused.
// A double click may omit its button and a scroll its x and y, but a button of the wrong type
// fails. select_monitor and clipboard_update accept an empty object, while monitor_list needs its
// array, empty or with complete integer entries. The last row is a type refused although its
// payload is an object with a string field.
INSTANTIATE_TEST_SUITE_P(
    Table, ForwardChecks,
    testing::Values(
        Case{T::INPUT_EVENT, R"({"action": "mouse_move", "x": 1, "y": 2})", true},
        Case{T::INPUT_EVENT, R"({"action": "mouse_click", "x": 1, "y": 2, "button": "left"})", true},
        Case{T::INPUT_EVENT, R"({"action": "mouse_double_click", "x": -5, "y": 0})", true},
        Case{T::INPUT_EVENT, R"({"action": "mouse_scroll", "delta": -2})", true},
        Case{T::INPUT_EVENT, R"({"action": "mouse_scroll", "x": 3, "y": 4, "delta": 1})", true},
        Case{T::INPUT_EVENT, R"({"action": "key_down", "key": "enter"})", true},
        Case{T::INPUT_EVENT, R"({"action": "key_up", "key": "a"})", true},
        Case{T::INPUT_EVENT, R"({"action": "key_press", "key": "f5"})", true},
        Case{T::INPUT_EVENT, R"({"action": "hotkey", "keys": ["ctrl", "c"]})", true},
        Case{T::INPUT_EVENT, R"({"action": "wave"})", true},
        Case{T::INPUT_EVENT, R"({})", false},
        Case{T::INPUT_EVENT, R"({"action": 5})", false},
        Case{T::INPUT_EVENT, R"({"action": "mouse_move", "x": 1})", false},
        Case{T::INPUT_EVENT, R"({"action": "mouse_move", "x": "1", "y": 2})", false},
        Case{T::INPUT_EVENT, R"({"action": "mouse_move", "x": 1.5, "y": 2})", false},
        Case{T::INPUT_EVENT, R"({"action": "mouse_move", "x": 1, "y": 99999999999})", false},
        Case{T::INPUT_EVENT, R"({"action": "mouse_click", "x": 1, "y": 2, "button": 1})", false},
        Case{T::INPUT_EVENT, R"({"action": "mouse_scroll", "x": "a"})", false},
        Case{T::INPUT_EVENT, R"({"action": "mouse_scroll", "delta": "1"})", false},
        Case{T::INPUT_EVENT, R"({"action": "key_down"})", false},
        Case{T::INPUT_EVENT, R"({"action": "key_up", "key": null})", false},
        Case{T::INPUT_EVENT, R"({"action": "hotkey", "keys": "ctrl+c"})", false},
        Case{T::INPUT_EVENT, R"({"action": "hotkey", "keys": ["ctrl", 1]})", false},
        Case{T::INPUT_EVENT, R"([1, 2])", false},
        Case{T::INPUT_EVENT, R"("mouse_move")", false},
        Case{T::SELECT_MONITOR, R"({"index": 2})", true}, Case{T::SELECT_MONITOR, R"({})", true},
        Case{T::SELECT_MONITOR, R"({"index": "2"})", false}, Case{T::SELECT_MONITOR, R"(null)", false},
        Case{T::MONITOR_LIST,
             R"({"monitors": [{"index": 1, "left": 0, "top": 0, "width": 1920, "height": 1080}]})", true},
        Case{T::MONITOR_LIST, R"({"monitors": []})", true}, Case{T::MONITOR_LIST, R"({})", false},
        Case{T::MONITOR_LIST, R"({"monitors": "x"})", false},
        Case{T::MONITOR_LIST, R"({"monitors": [{"index": 1, "left": 0, "top": 0, "width": 1920}]})", false},
        Case{T::MONITOR_LIST,
             R"({"monitors": [{"index": 1, "left": 0, "top": 0, "width": 19.5, "height": 1080}]})", false},
        Case{T::MONITOR_LIST, R"({"monitors": [7]})", false},
        Case{T::CLIPBOARD_UPDATE, R"({"text": "š"})", true}, Case{T::CLIPBOARD_UPDATE, R"({})", true},
        Case{T::CLIPBOARD_UPDATE, R"({"text": 5})", false}, Case{T::CLIPBOARD_UPDATE, R"([])", false},
        Case{T::CONNECT_REQUEST, R"({"target_id": "1"})", false}));

}  // namespace
}  // namespace zuva
