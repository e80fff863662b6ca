/*
 * Decides whether a message may go on to a partner by looking at its shape alone. JSON payloads
 * are switched on message type and tested with small predicates passed to two lookups, one for
 * optional keys and one for required ones; binary messages are sorted by their first byte. Keys
 * that no check names are ignored, so extra fields do not refuse a message.
 */
#include "relay/message_checks.hpp"

#include "shared/models.hpp"
#include "shared/region_update.hpp"

#include <cstdint>
#include <string_view>

#include <boost/json.hpp>

namespace zuva {
namespace {

namespace json = boost::json;

// Coordinates and indexes are pixels and list positions: 32-bit integers on every client.
bool is_int32(const json::value& v) {
  // Boost.JSON keeps an integer as either signed or unsigned 64-bit, so both are tried. A number
  // stored as a double, such as 5.0, is refused.
  if (v.is_int64()) return v.get_int64() >= INT32_MIN && v.get_int64() <= INT32_MAX;
  if (v.is_uint64()) return v.get_uint64() <= INT32_MAX;
  return false;
}

bool absent_or(const json::object& o, std::string_view key, bool (*check)(const json::value&)) {
  // A key that is present with the value null is not absent: it goes to the check, and the checks
  // used here refuse null.
  const auto* v = o.if_contains(key);
  return v == nullptr || check(*v);
}

bool present_and(const json::object& o, std::string_view key, bool (*check)(const json::value&)) {
  const auto* v = o.if_contains(key);
  return v != nullptr && check(*v);
}

bool is_string(const json::value& v) { return v.is_string(); }

bool is_string_array(const json::value& v) {
  if (!v.is_array()) return false;
  for (const auto& element : v.get_array()) {
    if (!element.is_string()) return false;
  }
  return true;
}

bool is_monitor_record(const json::value& v) {
  const auto* o = v.if_object();
  if (o == nullptr) return false;
  for (const char* key : {"index", "left", "top", "width", "height"}) {
    if (!present_and(*o, key, is_int32)) return false;
  }
  return true;
}

bool is_monitor_array(const json::value& v, std::size_t max_monitors) {
  if (!v.is_array() || v.get_array().size() > max_monitors) return false;
  for (const auto& element : v.get_array()) {
    if (!is_monitor_record(element)) return false;
  }
  return true;
}

bool is_input_event(const json::object& o) {
  const auto* action_value = o.if_contains("action");
  if (action_value == nullptr || !action_value->is_string()) return false;
  const std::string_view action = action_value->get_string();
  // Tested before the action is looked at, so a delta of the wrong type refuses even an action
  // unknown here.
  if (!absent_or(o, "delta", is_int32) || !absent_or(o, "button", is_string)) return false;
  if (action == "mouse_move" || action == "mouse_click" || action == "mouse_double_click") {
    return present_and(o, "x", is_int32) && present_and(o, "y", is_int32);
  }
  // Scrolling may leave out its position, unlike moves and clicks.
  if (action == "mouse_scroll") return absent_or(o, "x", is_int32) && absent_or(o, "y", is_int32);
  if (action == "key_down" || action == "key_up" || action == "key_press") return present_and(o, "key", is_string);
  if (action == "hotkey") return present_and(o, "keys", is_string_array);
  if (action == "mouse_down" || action == "mouse_up") {
    return present_and(o, "x", is_int32) && present_and(o, "y", is_int32) && present_and(o, "button", is_string);
  }
  return true;  // the host ignores actions it does not know
}

}  // namespace

bool is_well_formed_frame_ack(const json::value& payload) {
  const auto* o = payload.if_object();
  const auto* seq = o == nullptr ? nullptr : o->if_contains("seq");
  if (seq == nullptr) return false;
  // The sign is tested too, so -1 is refused; 4294967295 still passes and 4294967296 does not.
  if (seq->is_int64()) return seq->get_int64() >= 0 && seq->get_int64() <= UINT32_MAX;
  return seq->is_uint64() && seq->get_uint64() <= UINT32_MAX;
}

BinaryKind classify_binary(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return BinaryKind::malformed;
  // Only the length is tested for a frame: a bare header with no data after it passes.
  if (bytes[0] == FRAME_TAG) return bytes.size() >= FRAME_HEADER_SIZE ? BinaryKind::frame : BinaryKind::malformed;
  if (bytes[0] == REGION_UPDATE_TAG && decode_region_update(bytes)) return BinaryKind::region_update;
  return BinaryKind::malformed;
}

bool is_well_formed_forward(MessageType type, const json::value& payload, std::size_t max_monitors) {
  const auto* o = payload.if_object();
  if (o == nullptr) return false;
  switch (type) {
    case MessageType::INPUT_EVENT: return is_input_event(*o);
    // An empty object passes, as the index is optional.
    case MessageType::SELECT_MONITOR: return absent_or(*o, "index", is_int32);
    case MessageType::MONITOR_LIST: {
      const auto* monitors = o->if_contains("monitors");
      return monitors != nullptr && is_monitor_array(*monitors, max_monitors);
    }
    case MessageType::CLIPBOARD_UPDATE: return absent_or(*o, "text", is_string);
    default: return false;
  }
}

}  // namespace zuva
