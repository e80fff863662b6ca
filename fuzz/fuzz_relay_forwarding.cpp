// Whatever the relay forwards from one partner of a session, the other partner's reader takes:
// texts decode with from_json (or are extension messages the receiver announced), frames with
// from_bytes. The input: one byte of features, then messages of [sender and kind, length, data].
#include <cstdint>
#include <string>

#include "relay/features.hpp"
#include "relay_harness.hpp"
#include "shared/log.hpp"

namespace {

zuva::Announcement announcement_from(unsigned bits) {
  std::string header;
  if (bits & 1) header += "input2,";
  if (bits & 2) header += "regions,";
  if (bits & 4) header += "presence";
  if ((bits & 8) == 0) return {};
  return zuva::announcement_of(std::string_view(header));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zuva::set_log_threshold(zuva::LogLevel::error);
  if (size < 1) return 0;
  zuva::RelaySettings settings;
  settings.refusal_delay = std::chrono::milliseconds(0);
  zuva::fuzz::RelayHarness relay(settings);
  relay.join(0, announcement_from(data[0] & 0x0F));
  relay.join(1, announcement_from(data[0] >> 4));
  auto& host = relay.client(0);
  auto& viewer = relay.client(1);
  relay.hub().on_text(viewer.handle, R"({"type": "connect_request", "payload": {"target_id": ")" + host.id + "\"}}");
  relay.settle();
  relay.hub().on_text(host.handle, R"({"type": "connect_response", "payload": {"accepted": true}})");
  relay.settle();

  for (std::size_t at = 1; at + 3 <= size;) {
    const std::uint8_t head = data[at];
    const std::size_t length = (std::size_t{data[at + 1]} << 8) | data[at + 2];
    at += 3;
    const std::size_t taken = length < size - at ? length : size - at;
    std::string message(reinterpret_cast<const char*>(data + at), taken);
    at += taken;
    const auto& sender = (head & 1) ? viewer : host;
    if (!relay.live(head & 1)) break;
    if (head & 2) {
      relay.hub().on_binary(sender.handle, std::move(message));
    } else {
      relay.hub().on_text(sender.handle, std::move(message));
    }
    relay.settle();
  }
  return 0;
}
