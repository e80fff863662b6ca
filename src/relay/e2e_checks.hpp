// What the relay may check of the e2e extension: the sealed carrier's kind and direction (it
// cannot read the rest) and the public keys of the asking messages as opaque text of bounded
// size. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <boost/json/value.hpp>

#include "shared/features.hpp"
#include "shared/sealed_carrier.hpp"

namespace zuva {

// A public key is 44 characters of base64; the bound leaves room for a later key type, no more.
inline constexpr std::size_t MAX_E2E_KEY_TEXT = 128;
inline constexpr const char* E2E_KEY_MEMBER = "e2e_key";

struct SealedVerdict {
  std::optional<SealedKind> forwarded;  // the kind, when the carrier goes to the partner
  const char* refusal = "";             // why it is dropped otherwise
};

// A sealed carrier (binary tag 3) from the host or the viewer of a session whose partners both
// announced the features in shared.
SealedVerdict check_sealed(std::span<const std::uint8_t> bytes, bool from_host, FeatureSet shared);

struct KeyMember {
  std::optional<std::string> text;  // passed on unchanged
  bool refused = false;             // present, but not a string of at most MAX_E2E_KEY_TEXT bytes
};

// The e2e_key member of a connect_request or connect_response payload.
KeyMember read_key_member(const boost::json::value& payload);

}  // namespace zuva
