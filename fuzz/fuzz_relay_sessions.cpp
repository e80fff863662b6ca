// The relay's session logic driven by a byte stream: up to eight clients join, ask, answer,
// disconnect, lose their connections, resume with tokens they were given (or stale ones), send
// session traffic and let grace periods run out, in any order. The sanitizers watch the hub's
// bookkeeping; the harness checks everything each client receives.
#include <cstdint>
#include <string>

#include <boost/json.hpp>

#include "relay/features.hpp"
#include "relay_harness.hpp"
#include "shared/json_writer.hpp"
#include "shared/log.hpp"

namespace {

namespace json = boost::json;
constexpr std::size_t SLOTS = 8;

std::string text(const char* type, json::object payload) {
  return zuva::write_json(json::object{{"type", type}, {"payload", std::move(payload)}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zuva::set_log_threshold(zuva::LogLevel::error);
  zuva::RelaySettings settings;
  settings.refusal_delay = std::chrono::milliseconds(0);
  settings.resume_grace = std::chrono::milliseconds(0);  // a grace period ends at the next settle
  settings.max_pending = 3;
  settings.max_away = 2;  // losses beyond it end their sessions at once
  zuva::fuzz::RelayHarness relay(settings);
  auto& hub = relay.hub();
  for (std::size_t at = 0; at + 2 <= size; at += 2) {
    const std::uint8_t op = data[at] & 0x0F;
    const std::size_t slot = (data[at] >> 4) % SLOTS;
    const std::uint8_t arg = data[at + 1];
    if (!relay.live(slot)) {
      std::string header;
      if (arg & 1) header += "input2,";
      if (arg & 2) header += "regions,";
      if (arg & 4) header += "presence";
      relay.join(slot, (arg & 8) ? zuva::announcement_of(std::string_view(header)) : zuva::Announcement{});
      relay.settle();
      continue;
    }
    auto& client = relay.client(slot);
    const std::size_t other = arg % SLOTS;
    const std::string other_id = relay.live(other) ? relay.client(other).id : "100000000";
    switch (op) {
      case 0: relay.leave(slot); break;
      case 1: hub.on_text(client.handle, text("connect_request", {{"target_id", other_id}})); break;
      case 2: hub.on_text(client.handle, text("connect_response", {{"accepted", (arg & 1) != 0}})); break;
      case 3: hub.on_text(client.handle, text("disconnect", {})); break;
      case 4: {
        // A token some client was given: its own latest, an older one, or another's.
        const auto& holder = relay.live(other) ? relay.client(other) : client;
        const std::string token =
            holder.tokens.empty() ? "" : holder.tokens[holder.tokens.size() - 1 - (arg >> 4) % holder.tokens.size()];
        hub.on_text(client.handle, text("reconnect_request", {{"session_token", token}}));
        break;
      }
      case 5: {
        const std::string frame = std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x02", 9) + std::string(arg % 16, 'j');
        hub.on_binary(client.handle, frame.substr(0, arg % 12));
        break;
      }
      case 6: {
        std::string region = std::string("\x02\x00\x00\x00\x01\x00\x00\x00\x10\x00\x00\x00\x10\x00\x01", 15);
        region += std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x04\x00\x00\x00\x02", 20);
        region += "jj";
        hub.on_binary(client.handle, region.substr(0, region.size() - (arg & 1)));
        break;
      }
      case 7: hub.on_text(client.handle, text("frame_ack", {{"seq", arg}})); break;
      case 8: hub.on_text(client.handle, text("input_event", {{"action", (arg & 1) ? "mouse_down" : "mouse_move"},
                                                              {"x", arg}, {"y", 1}, {"button", "left"}}));
        break;
      case 9: hub.on_text(client.handle, text("clipboard_update", {{"text", "x"}})); break;
      case 10: hub.on_text(client.handle, text("monitor_list", {{"monitors", json::array()}})); break;
      case 11: hub.on_text(client.handle, text("partner_away", {})); break;
      default: break;  // only time passes
    }
    relay.settle();
  }
  return 0;
}
