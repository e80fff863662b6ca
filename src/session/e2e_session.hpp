// The end-to-end state of one session attempt at a client: its own key pair from the asking on, the
// sealing once the partner's key arrived (kept across resumes), and which messages travel sealed.
// What is opened is checked for its kind and parsed as the unsealed message would be; its shape is
// then the handlers' to check, as for any message. Network thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shared/e2e_channel.hpp"
#include "shared/e2e_keys.hpp"
#include "shared/models.hpp"

namespace zuva {

// A sealed message that is dropped, and why (never its content).
struct SealedRefusal {
  std::string reason;
  bool stale = false;  // its counter is at or below the last one opened
};

// A tag-2 region update as it was sealed, for the receiver's decoder.
struct OpenedRegionUpdate {
  std::vector<std::uint8_t> bytes;
};

using OpenedSessionMessage = std::variant<ControlMessage, FrameMessage, OpenedRegionUpdate, SealedRefusal>;

class E2eSession {
 public:
  // A fresh key pair for this attempt; throws std::runtime_error when none can be made.
  explicit E2eSession(E2eRole role);

  // The control messages that travel only sealed between e2e partners.
  static bool is_sealed_type(MessageType type);

  // The own public key, for the e2e_key member of connect_request or connect_response.
  std::string key_text() const;
  // The partner's e2e_key: true when it is a usable key, and sealing starts; false leaves the
  // session unsealed.
  bool take_partner_key(std::string_view text);
  bool sealing() const { return _channel.has_value(); }
  // The six digits both users compare; empty until sealing.
  const std::string& code() const { return _code; }

  // Seal once sealing; std::logic_error before, or for a type that is not sealed or a binary
  // message that is neither a frame nor a region update.
  std::string seal(const ControlMessage& message);
  std::string seal_binary(std::span<const std::uint8_t> message);
  OpenedSessionMessage open(std::span<const std::uint8_t> carrier);

 private:
  E2eRole _role;
  E2eKeyPair _pair;
  std::optional<E2eChannel> _channel;
  std::string _code;

  E2eChannel& _sealing_channel();
};

}  // namespace zuva
