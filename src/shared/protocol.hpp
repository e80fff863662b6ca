// The control-message vocabulary shared by client and relay. Plain values; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace zuva {

enum class MessageType {
  ASSIGN_ID,
  CONNECT_REQUEST,
  CONNECT_RESPONSE,
  SESSION_STARTED,
  SESSION_REJECTED,
  DISCONNECT,
  RECONNECT_REQUEST,
  RECONNECT_ACCEPTED,
  FRAME,
  INPUT_EVENT,
  VIEWER_RESOLUTION,
  MONITOR_LIST,
  SELECT_MONITOR,
  CLIPBOARD_UPDATE,
  SERVER_ERROR,  // "error"; not ERROR, which Windows headers define as a macro
  FRAME_ACK,     // of the regions extension: only sent to a partner that announced it
  // Of the presence extension: the relay's notices, only to a client that announced it.
  PARTNER_AWAY,
  PARTNER_BACK,
  REQUEST_CANCELLED,
};

inline constexpr int MESSAGE_TYPE_COUNT = 19;

std::string_view wire_string(MessageType type);
std::optional<MessageType> message_type_from_wire(std::string_view wire);

}  // namespace zuva
