// The end-to-end side of a scripted partner of the App: the session's sealing and opening done with
// the client's own E2eSession, as a partner client does them, and the text the App shows for a code.
// Scenario thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "session/e2e_session.hpp"
#include "session_partner.hpp"
#include "shared/sealed_carrier.hpp"
#include "support/ws_client.hpp"

namespace zuva::test {

// What a partner client that speaks e2e announces.
inline constexpr const char* E2E_FEATURES = "input2, presence, e2e";

inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The line of the permission dialog and the viewer's toolbar for a code: "Kod za proveru: 123 456".
inline std::string code_line(const std::string& code) {
  return "Kod za proveru: " + code.substr(0, 3) + " " + code.substr(3);
}

inline std::string sealed_control(E2eSession& e2e, const std::string& type, boost::json::object payload) {
  return e2e.seal(ControlMessage::from_json(control_text(type, std::move(payload))));
}

inline std::string sealed_frame(E2eSession& e2e, const std::vector<std::uint8_t>& frame) {
  return e2e.seal_binary(frame);
}

// The next binary message from the App within the timeout, which must be a carrier, opened.
inline std::optional<OpenedSessionMessage> next_opened(Partner& partner, E2eSession& e2e,
                                                       std::chrono::milliseconds timeout) {
  const auto message = partner.binary(timeout);
  if (!message) return std::nullopt;
  EXPECT_EQ(static_cast<std::uint8_t>(message->at(0)), SEALED_TAG) << "a binary message in the clear";
  return e2e.open(bytes_of(*message));
}

// The next opened control message of this type within the timeout; other sealed messages are skipped.
inline std::optional<ControlMessage> opened_control(Partner& partner, E2eSession& e2e, MessageType type,
                                                    std::chrono::milliseconds timeout = 5s) {
  const Deadline deadline(timeout);
  while (!deadline.passed()) {
    auto opened = next_opened(partner, e2e, deadline.left());
    if (!opened) return std::nullopt;
    if (const auto* refusal = std::get_if<SealedRefusal>(&*opened)) {
      ADD_FAILURE() << "not opened: " << refusal->reason;
      return std::nullopt;
    }
    if (auto* control = std::get_if<ControlMessage>(&*opened); control && control->type == type) return *control;
  }
  return std::nullopt;
}

}  // namespace zuva::test
