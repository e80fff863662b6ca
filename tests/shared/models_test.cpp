/*
 * Pins down the two wire formats: control messages as JSON text and frames as bytes behind a
 * nine-byte header. The writer is tested first, on bare JSON values, and the control message tests
 * then compare whole strings that show the same spacing and member order. Parsing is checked
 * against accepted and rejected texts and by a round trip. The frame tests build and read the
 * header with known numbers and then try short and wrongly tagged input.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "shared/json_writer.hpp"
#include "shared/models.hpp"

namespace zuva {
namespace {

namespace json = boost::json;

// The name is printed when a case fails, since the loop over the cases runs inside one test.
struct WriterCase {
  const char* name;
  json::value value;
  const char* expected;
};

TEST(JsonWriter, WritesTheWireForm) {
  // Members are added in the order expected on the wire, because a boost::json object keeps
  // insertion order and the comparison is on the whole string.
  json::object mouse_click;
  mouse_click["action"] = "mouse_click";
  mouse_click["x"] = 10;
  mouse_click["y"] = -20;
  mouse_click["button"] = "left";
  json::array monitors;
  for (int i = 1; i <= 2; ++i) {
    json::object m;
    m["index"] = i;
    // Places the monitors side by side: index 1 starts at 0 and index 2 at 1920.
    m["left"] = (i - 1) * 1920;
    m["top"] = 0;
    m["width"] = 1920;
    m["height"] = 1080;
    monitors.push_back(m);
  }
  // The integer 9007199254740993 is 2^53 + 1, which a double can't hold, so a writer going through
  // double would print another number. The double 2.0 must keep its fraction to stay apart from
  // the integer 2. The literal "\xff" "b" is split because a hex escape would otherwise take the b
  // as one more digit.
  const WriterCase cases[] = {
      {"ascii", "hello world", R"("hello world")"},
      {"serbian letters", "šđčćž ŠĐČĆŽ", R"("\u0161\u0111\u010d\u0107\u017e \u0160\u0110\u010c\u0106\u017d")"},
      {"emoji as surrogate pair", "a😀b", R"("a\ud83d\ude00b")"},
      {"two-character escapes", "\"\\\b\f\n\r\t", R"("\"\\\b\f\n\r\t")"},
      {"other control characters", json::string(std::string_view("\x01\x1f\x7f", 3)), R"("\u0001\u001f\u007f")"},
      {"NUL", json::string(std::string_view("a\0b", 3)), R"("a\u0000b")"},
      {"slash not escaped", "a/b", R"("a/b")"},
      {"invalid UTF-8 becomes U+FFFD", "a\xff" "b", R"("a\ufffdb")"},
      {"booleans and null", json::array{true, false, nullptr}, "[true, false, null]"},
      {"integers", json::array{0, -5, 9007199254740993LL, json::value(18446744073709551615ULL)},
       "[0, -5, 9007199254740993, 18446744073709551615]"},
      {"double", json::array{1.5, 2.0}, "[1.5, 2.0]"},
      {"empty containers", json::array{json::object{}, json::array{}}, "[{}, []]"},
      {"member order kept", mouse_click, R"({"action": "mouse_click", "x": 10, "y": -20, "button": "left"})"},
      {"nested monitor records", json::object{{"monitors", monitors}},
       R"({"monitors": [{"index": 1, "left": 0, "top": 0, "width": 1920, "height": 1080}, )"
       R"({"index": 2, "left": 1920, "top": 0, "width": 1920, "height": 1080}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(c.value), c.expected) << c.name;
}

TEST(ControlMessage, ToJsonPutsTypeThenPayload) {
  // With no payload given, the message still writes an empty object rather than leaving the member
  // out.
  ControlMessage disconnect{MessageType::DISCONNECT};
  EXPECT_EQ(disconnect.to_json(), R"({"type": "disconnect", "payload": {}})");

  ControlMessage click{MessageType::INPUT_EVENT,
                       json::object{{"action", "mouse_click"}, {"x", 1}, {"y", 2}, {"button", "right"}}};
  EXPECT_EQ(click.to_json(),
            R"({"type": "input_event", "payload": {"action": "mouse_click", "x": 1, "y": 2, "button": "right"}})");
}

TEST(ControlMessage, EveryTypeHasOneWireStringBothWays) {
  // The cast relies on the enumerators running from 0 to MESSAGE_TYPE_COUNT - 1 without gaps.
  for (int i = 0; i < MESSAGE_TYPE_COUNT; ++i) {
    const auto type = static_cast<MessageType>(i);
    const auto wire = wire_string(type);
    ASSERT_FALSE(wire.empty());
    // Also shows that no two types share a string, since one of them would then come back as the
    // other.
    EXPECT_EQ(message_type_from_wire(wire), type) << wire;
  }
  EXPECT_EQ(wire_string(MessageType::ASSIGN_ID), "assign_id");
  EXPECT_EQ(wire_string(MessageType::CLIPBOARD_UPDATE), "clipboard_update");
  // The lookup is case-sensitive: the enumerator's spelling is not a wire string.
  EXPECT_FALSE(message_type_from_wire("ASSIGN_ID"));
}

TEST(ControlMessage, FromJsonAcceptsWhatThePartsAllow) {
  struct Case {
    const char* text;
    MessageType type;
    json::value payload;
  };
  // A missing payload becomes an empty object, while an explicit null stays null. Unknown members
  // are ignored, members may come in either order, and the payload may be an array, so its shape
  // is not checked at this stage.
  const Case cases[] = {
      {R"({"type": "assign_id", "payload": {"id": "123"}})", MessageType::ASSIGN_ID, json::object{{"id", "123"}}},
      {R"({"type": "disconnect"})", MessageType::DISCONNECT, json::object{}},
      {R"({"type": "frame", "payload": {}})", MessageType::FRAME, json::object{}},
      {R"({"type": "viewer_resolution"})", MessageType::VIEWER_RESOLUTION, json::object{}},
      {R"({"type": "error", "payload": [1, 2]})", MessageType::SERVER_ERROR, json::array{1, 2}},
      {R"({"type": "error", "payload": null, "extra": 5})", MessageType::SERVER_ERROR, nullptr},
      {R"({"payload": {"text": "\u0161"}, "type": "clipboard_update"})", MessageType::CLIPBOARD_UPDATE,
       json::object{{"text", "š"}}},
  };
  for (const auto& c : cases) {
    const auto message = ControlMessage::from_json(c.text);
    EXPECT_EQ(message.type, c.type) << c.text;
    EXPECT_EQ(message.payload, c.payload) << c.text;
  }
}

TEST(ControlMessage, FromJsonRejectsWhatIsNotAControlMessage) {
  // Covers text that isn't JSON, JSON that isn't an object, a type that is missing, not a string
  // or unknown, a raw 0xFF byte inside a string, and arrays nested 100 deep.
  const std::string rejected[] = {
      "",
      "not json",
      R"({"type": "assign_id")",
      "[1, 2]",
      R"("assign_id")",
      R"({"payload": {}})",
      R"({"type": 5})",
      R"({"type": null})",
      R"({"type": "ASSIGN_ID"})",
      R"({"type": "hello"})",
      std::string("{\"type\": \"error\", \"payload\": {\"message\": \"\xff\"}}"),
      std::string(100, '[') + std::string(100, ']'),
  };
  // Callers can rely on one exception type, std::runtime_error, for syntax errors and for
  // unsuitable content alike.
  for (const auto& text : rejected) EXPECT_THROW(ControlMessage::from_json(text), std::runtime_error) << text;
}

TEST(ControlMessage, RoundTripsThroughItsJson) {
  const ControlMessage messages[] = {
      {MessageType::CLIPBOARD_UPDATE, json::object{{"text", "šđ😀\n\"/\\ \x01"}}},
      {MessageType::CONNECT_RESPONSE, json::object{{"accepted", true}}},
      {MessageType::MONITOR_LIST,
       json::object{{"monitors", json::array{json::object{{"index", 1}, {"left", -1920}, {"top", 0},
                                                          {"width", 1920}, {"height", 1080}}}}}},
  };
  for (const auto& original : messages) {
    const auto text = original.to_json();
    for (unsigned char c : text) ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << text;
    const auto back = ControlMessage::from_json(text);
    EXPECT_EQ(back.type, original.type);
    EXPECT_EQ(back.payload, original.payload);
    // Comparing the text again catches a changed member order, which equality of boost::json
    // objects ignores.
    EXPECT_EQ(back.to_json(), text);
  }
}

TEST(FrameMessage, PacksTheNineByteHeader) {
  FrameMessage frame{640, 480, std::vector<std::uint8_t>(100, 0xAB)};
  const auto bytes = frame.to_bytes();
  // Nine header bytes plus 100 bytes of image data.
  ASSERT_EQ(bytes.size(), 109u);
  // Tag 1, then width and height as big-endian 32-bit numbers: 640 is 0x00000280 and 480 is
  // 0x000001E0.
  const std::vector<std::uint8_t> header{0x01, 0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x01, 0xE0};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 9), header);
  const auto back = FrameMessage::from_bytes(bytes);
  EXPECT_EQ(back.width, 640u);
  EXPECT_EQ(back.height, 480u);
  EXPECT_EQ(back.jpeg_data, frame.jpeg_data);
}

TEST(FrameMessage, FromBytesEdgeCases) {
  // The shortest valid frame is a bare header. The width of four 0xFF bytes shows that the fields
  // are read as unsigned.
  const std::vector<std::uint8_t> nine{1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 7};
  const auto empty_jpeg = FrameMessage::from_bytes(nine);
  EXPECT_EQ(empty_jpeg.width, 0xFFFFFFFFu);
  EXPECT_EQ(empty_jpeg.height, 7u);
  EXPECT_TRUE(empty_jpeg.jpeg_data.empty());

  const std::vector<std::uint8_t> five{1, 0, 0, 0, 0};
  // is_binary_message accepts these five bytes by their tag although the header is incomplete, so
  // a true result doesn't mean that from_bytes will succeed.
  EXPECT_TRUE(is_binary_message(five));
  EXPECT_THROW(FrameMessage::from_bytes(five), std::runtime_error);

  const std::vector<std::uint8_t> tag2{2, 0, 0, 0, 1, 0, 0, 0, 1, 9};
  EXPECT_FALSE(is_binary_message(tag2));
  // EXPECT_THROW can't look at the message, so the exception is caught by hand to compare its
  // text.
  try {
    FrameMessage::from_bytes(tag2);
    FAIL() << "tag 2 accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown binary tag: 2");
  }
  // An empty message has no tag byte to read and must simply give false.
  EXPECT_FALSE(is_binary_message({}));
}

}  // namespace
}  // namespace zuva
