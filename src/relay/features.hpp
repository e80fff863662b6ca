// The extensions a connection announced in its upgrade request (X-Zuva-Features), the relay's own,
// and the extension messages the relay knows. Pure functions and plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "shared/features.hpp"
#include "shared/protocol.hpp"

namespace zuva {

// What one connection said in its upgrade request.
struct Announcement {
  bool made = false;    // the request carried the header at all: the client knows partner_features
  FeatureSet features;  // its tokens that the relay supports
};

// What the relay supports: every extension it knows.
inline constexpr FeatureSet RELAY_FEATURES = FeatureSet::all();

// The Announcement of an upgrade request whose X-Zuva-Features header is header (none: no header).
Announcement announcement_of(std::optional<std::string_view> header);

// Control messages of an extension as the relay reads them (clients know frame_ack as a MessageType).
enum class ExtensionType { frame_ack, partner_away, partner_back, request_cancelled };

struct ExtensionMessage {
  ExtensionType type;
  boost::json::value payload;
};

std::string_view extension_wire_string(ExtensionType type);
// The extension message a control message type is (the shared vocabulary names them too), or nothing.
std::optional<ExtensionType> extension_type_of(MessageType type);
// The feature an extension message belongs to.
Feature feature_of(ExtensionType type);
// A JSON text whose type is an extension type, or nothing (not JSON, or any other type).
std::optional<ExtensionMessage> read_extension_message(std::string_view text);
// The JSON text of a notice the relay sends, in the wire form of control messages.
std::string extension_text(ExtensionType type, boost::json::object payload);

// The extension a base message type needs with this payload (input_event with the input2 actions),
// or nothing for a base message.
std::optional<Feature> feature_needed(MessageType type, const boost::json::value& payload);

}  // namespace zuva
