/*
 * Converts control messages to and from JSON and frames to and from a tagged binary layout. The
 * readers check the input before filling a message and throw std::runtime_error for what they
 * refuse.
 */
#include "shared/models.hpp"

#include <stdexcept>

#include <boost/json/parse.hpp>

#include "shared/json_writer.hpp"

namespace zuva {

std::string ControlMessage::to_json() const {
  boost::json::object top;
  top["type"] = wire_string(type);
  top["payload"] = payload;
  return write_json(top);
}

ControlMessage ControlMessage::from_json(std::string_view text) {
  // The error_code overload lets bad JSON leave as the same exception type as the other refusals.
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(text, ec);
  if (ec) throw std::runtime_error("Invalid JSON: " + ec.message());
  auto* top = parsed.if_object();
  if (top == nullptr) throw std::runtime_error("Control message is not a JSON object");
  const auto* type_value = top->if_contains("type");
  if (type_value == nullptr) throw std::runtime_error("Control message has no type");
  const auto* type_text = type_value->if_string();
  if (type_text == nullptr) throw std::runtime_error("Control message type is not a string");
  const auto type = message_type_from_wire(*type_text);
  if (!type) throw std::runtime_error("Unknown message type: " + std::string(*type_text));

  ControlMessage message;
  message.type = *type;
  // A missing payload is accepted and keeps the default. Moving is fine because parsed is local
  // and not used again.
  if (auto* payload = top->if_contains("payload")) message.payload = std::move(*payload);
  return message;
}

std::vector<std::uint8_t> FrameMessage::to_bytes() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(FRAME_HEADER_SIZE + jpeg_data.size());
  bytes.push_back(FRAME_TAG);
  for (const std::uint32_t field : {width, height}) {
    // Big-endian, so a width of 1920 (0x780) goes out as 00 00 07 80.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(field >> shift));
  }
  bytes.insert(bytes.end(), jpeg_data.begin(), jpeg_data.end());
  return bytes;
}

FrameMessage FrameMessage::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < FRAME_HEADER_SIZE) {
    throw std::runtime_error("Frame message too short: " + std::to_string(bytes.size()) + " bytes");
  }
  if (bytes[0] != FRAME_TAG) throw std::runtime_error("Unknown binary tag: " + std::to_string(bytes[0]));
  // Widening to 32 bits first keeps a high byte from being shifted into the sign bit of an int.
  const auto read_u32 = [&](std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
  };
  FrameMessage frame;
  frame.width = read_u32(1);
  frame.height = read_u32(5);
  frame.jpeg_data.assign(bytes.begin() + FRAME_HEADER_SIZE, bytes.end());
  return frame;
}

// Looks at the tag alone; from_bytes may still refuse the message as too short.
bool is_binary_message(std::span<const std::uint8_t> bytes) {
  return !bytes.empty() && bytes[0] == FRAME_TAG;
}

}  // namespace zuva
