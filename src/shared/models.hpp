// Wire records: JSON control messages and binary frame messages. Plain values; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "shared/protocol.hpp"

namespace zuva {

struct ControlMessage {
  MessageType type = MessageType::SERVER_ERROR;
  // An object in every message the client builds; whatever the sender put there when read.
  boost::json::value payload = boost::json::object();

  std::string to_json() const;
  // Throws std::runtime_error for text that is not JSON, not an object, or lacks a known type.
  static ControlMessage from_json(std::string_view text);
};

inline constexpr std::uint8_t FRAME_TAG = 1;
inline constexpr std::size_t FRAME_HEADER_SIZE = 9;

struct FrameMessage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> jpeg_data;

  std::vector<std::uint8_t> to_bytes() const;
  // Throws std::runtime_error for fewer than nine bytes or a tag other than FRAME_TAG.
  static FrameMessage from_bytes(std::span<const std::uint8_t> bytes);
};

bool is_binary_message(std::span<const std::uint8_t> bytes);

}  // namespace zuva
