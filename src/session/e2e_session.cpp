/*
 * Seals and opens the messages of one session. take_partner_key() derives the keys that create the
 * channel, and until then sealing throws while open() returns a refusal. Outgoing and incoming
 * messages go through the same two checks, is_sealed_type() for control messages and binary_kind()
 * for tagged binary ones, so both directions accept the same set.
 */
#include "session/e2e_session.hpp"

#include <stdexcept>

#include "shared/region_update.hpp"

namespace zuva {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An inner binary message's kind is its tag.
std::optional<SealedKind> binary_kind(std::span<const std::uint8_t> message) {
  // An empty message has no tag byte to read.
  if (message.empty()) return std::nullopt;
  if (message[0] == FRAME_TAG) return SealedKind::frame;
  if (message[0] == REGION_UPDATE_TAG) return SealedKind::region_update;
  return std::nullopt;
}

}  // namespace

E2eSession::E2eSession(E2eRole role) : _role(role) {}

bool E2eSession::is_sealed_type(MessageType type) {
  switch (type) {
    case MessageType::INPUT_EVENT:
    case MessageType::CLIPBOARD_UPDATE:
    case MessageType::MONITOR_LIST:
    case MessageType::SELECT_MONITOR:
    case MessageType::FRAME_ACK: return true;
    default: return false;
  }
}

std::string E2eSession::key_text() const { return e2e_key_text(_pair.public_key()); }

// Both steps can come back empty, for text that does not parse or a key that yields no session
// keys; then neither the channel nor the code is touched.
bool E2eSession::take_partner_key(std::string_view text) {
  const auto partner = e2e_key_from_text(text);
  const auto keys = partner ? _pair.session_keys(*partner, _role) : std::nullopt;
  if (!keys) return false;
  // Replaces any earlier channel, so a second usable key starts over with new keys and a new code.
  _channel.emplace(*keys);
  _code = keys->code;
  return true;
}

E2eChannel& E2eSession::_sealing_channel() {
  if (!_channel) throw std::logic_error("sealing before the partner's key arrived");
  return *_channel;
}

std::string E2eSession::seal(const ControlMessage& message) {
  if (!is_sealed_type(message.type)) throw std::logic_error("a control message that does not travel sealed");
  return _sealing_channel().seal(SealedKind::control, bytes_of(message.to_json()));
}

// The kind comes from the message's own first byte, so callers cannot pass one that contradicts
// it.
std::string E2eSession::seal_binary(std::span<const std::uint8_t> message) {
  const auto kind = binary_kind(message);
  if (!kind) throw std::logic_error("a binary message that is neither a frame nor a region update");
  return _sealing_channel().seal(*kind, message);
}

OpenedSessionMessage E2eSession::open(std::span<const std::uint8_t> carrier) {
  if (!_channel) return SealedRefusal{"a sealed message before the partner's key"};
  auto opened = _channel->open(carrier);
  if (const auto* refusal = std::get_if<OpenRefusal>(&opened)) {
    // Only a stale refusal sets the flag, which lets the caller tell it from other failures
    // without reading the text.
    return SealedRefusal{describe(*refusal), *refusal == OpenRefusal::stale};
  }
  OpenedMessage& message = std::get<OpenedMessage>(opened);
  // A view into opened, valid only until this function returns.
  const auto plain = bytes_of(message.plain);
  if (message.kind == SealedKind::control) {
    try {
      ControlMessage control = ControlMessage::from_json(message.plain);
      // Opening correctly is not enough: the type must also be one that seal() would have
      // accepted.
      if (!is_sealed_type(control.type)) return SealedRefusal{"a sealed control message of a type that is never sealed"};
      return control;
    } catch (const std::runtime_error&) {
      return SealedRefusal{"a sealed control message that is not one"};
    }
  }
  // The kind given when sealing must match the tag inside; an empty or unknown tag gives no kind
  // and is refused here as well.
  if (binary_kind(plain) != message.kind) return SealedRefusal{"a sealed message whose kind and tag disagree"};
  // Copied, since the view ends with opened.
  if (message.kind == SealedKind::region_update) return OpenedRegionUpdate{{plain.begin(), plain.end()}};
  try {
    return FrameMessage::from_bytes(plain);
  } catch (const std::runtime_error&) {
    return SealedRefusal{"a sealed frame that is not one"};
  }
}

}  // namespace zuva
