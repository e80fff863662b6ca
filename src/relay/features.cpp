/*
 * Translates between the relay's extension types and their wire strings, and works out which
 * feature a message needs. EXTENSION_TYPES is the one table behind the lookups in both directions
 * and behind the reading of extension messages.
 */
#include "relay/features.hpp"

#include <array>
#include <utility>

#include <boost/json.hpp>

#include "shared/json_writer.hpp"

namespace zuva {
namespace {

namespace json = boost::json;

constexpr std::array<std::pair<ExtensionType, std::string_view>, 4> EXTENSION_TYPES{{
    {ExtensionType::frame_ack, "frame_ack"},
    {ExtensionType::partner_away, "partner_away"},
    {ExtensionType::partner_back, "partner_back"},
    {ExtensionType::request_cancelled, "request_cancelled"},
}};

}  // namespace

// A header without a known token still counts as made, which is what decides whether the client is
// told its partner's features.
Announcement announcement_of(std::optional<std::string_view> header) {
  if (!header) return {};
  return {true, FeatureSet::parse(*header).common(RELAY_FEATURES)};
}

std::string_view extension_wire_string(ExtensionType type) {
  for (const auto& [member, wire] : EXTENSION_TYPES) {
    if (member == type) return wire;
  }
  return {};
}

// Matches by wire string, so a MessageType is found only if the shared vocabulary spells it as the
// table does.
std::optional<ExtensionType> extension_type_of(MessageType type) {
  for (const auto& [member, wire] : EXTENSION_TYPES) {
    if (wire == wire_string(type)) return member;
  }
  return std::nullopt;
}

Feature feature_of(ExtensionType type) {
  return type == ExtensionType::frame_ack ? Feature::regions : Feature::presence;
}

std::optional<ExtensionMessage> read_extension_message(std::string_view text) {
  boost::system::error_code ec;
  json::value parsed = json::parse(text, ec);
  // After a parse error, or for JSON that is not an object, top is null and the text is no
  // extension message.
  const auto* top = ec ? nullptr : parsed.if_object();
  const auto* type = top == nullptr ? nullptr : top->if_contains("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  for (const auto& [member, wire] : EXTENSION_TYPES) {
    if (type->get_string() != wire) continue;
    // A missing payload becomes an empty object; one that is present is taken whatever its JSON
    // type, so its form is left for the caller to check.
    ExtensionMessage message{member, json::object()};
    if (auto* payload = parsed.as_object().if_contains("payload")) message.payload = std::move(*payload);
    return message;
  }
  return std::nullopt;
}

std::string extension_text(ExtensionType type, json::object payload) {
  json::object top;
  top["type"] = extension_wire_string(type);
  top["payload"] = std::move(payload);
  return write_json(top);
}

std::optional<Feature> feature_needed(MessageType type, const json::value& payload) {
  if (type != MessageType::INPUT_EVENT || !payload.is_object()) return std::nullopt;
  const auto* action = payload.get_object().if_contains("action");
  if (action == nullptr || !action->is_string()) return std::nullopt;
  if (action->get_string() == "mouse_down" || action->get_string() == "mouse_up") return Feature::input2;
  return std::nullopt;
}

}  // namespace zuva
