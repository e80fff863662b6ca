/*
 * Maps message types to their wire strings and back by searching one table, so both directions
 * stay in agreement.
 */
#include "shared/protocol.hpp"

#include <array>
#include <utility>

namespace zuva {
namespace {

// A new enum member needs a row here and a higher MESSAGE_TYPE_COUNT. A surplus row does not
// compile, but a forgotten one does: the spare slot is value-initialized to ASSIGN_ID with empty
// text.
constexpr std::array<std::pair<MessageType, std::string_view>, MESSAGE_TYPE_COUNT> WIRE_STRINGS{{
    {MessageType::ASSIGN_ID, "assign_id"},
    {MessageType::CONNECT_REQUEST, "connect_request"},
    {MessageType::CONNECT_RESPONSE, "connect_response"},
    {MessageType::SESSION_STARTED, "session_started"},
    {MessageType::SESSION_REJECTED, "session_rejected"},
    {MessageType::DISCONNECT, "disconnect"},
    {MessageType::RECONNECT_REQUEST, "reconnect_request"},
    {MessageType::RECONNECT_ACCEPTED, "reconnect_accepted"},
    {MessageType::FRAME, "frame"},
    {MessageType::INPUT_EVENT, "input_event"},
    {MessageType::VIEWER_RESOLUTION, "viewer_resolution"},
    {MessageType::MONITOR_LIST, "monitor_list"},
    {MessageType::SELECT_MONITOR, "select_monitor"},
    {MessageType::CLIPBOARD_UPDATE, "clipboard_update"},
    {MessageType::SERVER_ERROR, "error"},
    {MessageType::FRAME_ACK, "frame_ack"},
    {MessageType::PARTNER_AWAY, "partner_away"},
    {MessageType::PARTNER_BACK, "partner_back"},
    {MessageType::REQUEST_CANCELLED, "request_cancelled"},
}};

}  // namespace

std::string_view wire_string(MessageType type) {
  for (const auto& [member, wire] : WIRE_STRINGS) {
    if (member == type) return wire;
  }
  // Reached for a value without a row, such as an integer cast to the enum.
  return {};
}

// The match is exact and case-sensitive: "error" gives SERVER_ERROR, "Error" gives nothing.
std::optional<MessageType> message_type_from_wire(std::string_view wire) {
  for (const auto& [member, text] : WIRE_STRINGS) {
    if (text == wire) return member;
  }
  return std::nullopt;
}

}  // namespace zuva
