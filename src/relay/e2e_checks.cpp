/*
 * Judges sealed messages by their header, direction and the features both partners share, and
 * reads the optional key from an asking payload. Nothing is kept between calls.
 */
#include "relay/e2e_checks.hpp"

namespace zuva {

SealedVerdict check_sealed(std::span<const std::uint8_t> bytes, bool from_host, FeatureSet shared) {
  if (!shared.has(Feature::e2e)) return {std::nullopt, "a sealed message, and the partners have not both announced e2e"};
  const auto header = read_sealed_header(bytes);
  if (!header) return {std::nullopt, "not a well-formed sealed message"};
  // Control messages pass in both directions; frames and region updates pass from the host alone.
  if (header->kind != SealedKind::control && !from_host) {
    return {std::nullopt, "a sealed frame or update, which only a host sends"};
  }
  if (header->kind == SealedKind::region_update && !shared.has(Feature::regions)) {
    return {std::nullopt, "a sealed region update, and the partners have not both announced regions"};
  }
  return {header->kind, ""};
}

// A missing member gives no text and no refusal, while a number or a string of 129 bytes is
// refused.
KeyMember read_key_member(const boost::json::value& payload) {
  const auto* object = payload.if_object();
  const auto* key = object == nullptr ? nullptr : object->if_contains(E2E_KEY_MEMBER);
  if (key == nullptr) return {};
  if (!key->is_string() || key->get_string().size() > MAX_E2E_KEY_TEXT) return {std::nullopt, true};
  return {std::string(key->get_string()), false};
}

}  // namespace zuva
