#include "relay/message_checks.hpp"

#include "shared/models.hpp"

#include <cstdint>
#include <string_view>

#include <boost/json.hpp>

namespace zuva {
namespace {

namespace json = boost::json;

// Coordinates and indexes are pixels and list positions: 32-bit integers on every client.
bool is_int32(const json::value& v) {
  if (v.is_int64()) return v.get_int64() >= INT32_MIN && v.get_int64() <= INT32_MAX;
  if (v.is_uint64()) return v.get_uint64() <= INT32_MAX;
  return false;
}

bool absent_or(const json::object& o, std::string_view key, bool (*check)(const json::value&)) {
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
  if (!absent_or(o, "delta", is_int32) || !absent_or(o, "button", is_string)) return false;
  if (action == "mouse_move" || action == "mouse_click" || action == "mouse_double_click") {
    return present_and(o, "x", is_int32) && present_and(o, "y", is_int32);
  }
  if (action == "mouse_scroll") return absent_or(o, "x", is_int32) && absent_or(o, "y", is_int32);
  if (action == "key_down" || action == "key_up" || action == "key_press") return present_and(o, "key", is_string);
  if (action == "hotkey") return present_and(o, "keys", is_string_array);
  if (action == "mouse_down" || action == "mouse_up") {
    return present_and(o, "x", is_int32) && present_and(o, "y", is_int32) && present_and(o, "button", is_string);
  }
  return true;  // the host ignores actions it does not know
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// Each rectangle lies inside the screen and its pixel data runs exactly to the next one.
bool is_region_update(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < REGION_HEADER_SIZE) return false;
  const std::uint64_t screen_width = read_u32(bytes, 5);
  const std::uint64_t screen_height = read_u32(bytes, 9);
  const std::size_t count = (std::size_t{bytes[13]} << 8) | bytes[14];
  if (count == 0 || count > MAX_REGION_RECTS) return false;
  std::size_t at = REGION_HEADER_SIZE;
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes.size() - at < REGION_RECT_HEADER_SIZE) return false;
    const std::uint64_t x = read_u32(bytes, at);
    const std::uint64_t y = read_u32(bytes, at + 4);
    const std::uint64_t width = read_u32(bytes, at + 8);
    const std::uint64_t height = read_u32(bytes, at + 12);
    const std::size_t length = read_u32(bytes, at + 16);
    at += REGION_RECT_HEADER_SIZE;
    if (width == 0 || height == 0 || x + width > screen_width || y + height > screen_height) return false;
    if (bytes.size() - at < length) return false;
    at += length;
  }
  return at == bytes.size();
}

}  // namespace

bool is_well_formed_frame_ack(const json::value& payload) {
  const auto* o = payload.if_object();
  const auto* seq = o == nullptr ? nullptr : o->if_contains("seq");
  if (seq == nullptr) return false;
  if (seq->is_int64()) return seq->get_int64() >= 0 && seq->get_int64() <= UINT32_MAX;
  return seq->is_uint64() && seq->get_uint64() <= UINT32_MAX;
}

BinaryKind classify_binary(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return BinaryKind::malformed;
  if (bytes[0] == FRAME_TAG) return bytes.size() >= FRAME_HEADER_SIZE ? BinaryKind::frame : BinaryKind::malformed;
  if (bytes[0] == REGION_UPDATE_TAG && is_region_update(bytes)) return BinaryKind::region_update;
  return BinaryKind::malformed;
}

bool is_well_formed_forward(MessageType type, const json::value& payload, std::size_t max_monitors) {
  const auto* o = payload.if_object();
  if (o == nullptr) return false;
  switch (type) {
    case MessageType::INPUT_EVENT: return is_input_event(*o);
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
