// What relay nodes tell each other about the clients whose connection is on one node and whose
// protocol state is on another: plain values and their bytes on the wire. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuva {

enum class EnvelopeKind : std::uint8_t {
  visit = 1,    // a client's protocol state moves to the receiving node; data is its first message
  text = 2,     // a control message the client sent
  binary = 3,   // a binary message the client sent
  left = 4,     // the client's connection is gone
  deliver = 5,  // for the client's connection; flags tell a frame and a binary message
  close = 6,    // close the client's connection; flags tell a normal close
};

inline constexpr std::uint8_t ENVELOPE_FRAME = 1;     // deliver: a frame, which a newer one may replace
inline constexpr std::uint8_t ENVELOPE_BINARY = 2;    // deliver: another binary message
inline constexpr std::uint8_t ENVELOPE_GRACEFUL = 1;  // close: a normal WebSocket close
inline constexpr std::uint8_t ENVELOPE_ANNOUNCED = 1;  // visit: the client sent X-Zuva-Features

struct Envelope {
  EnvelopeKind kind = EnvelopeKind::text;
  std::uint8_t flags = 0;
  std::uint64_t client = 0;  // the client's number on the node that serves its connection
  std::string node;          // the node that serves the client's connection
  std::string id;            // visit: the client's ID
  std::string remote;        // visit: the connection's peer address, for limits and log lines
  std::string features;      // visit: its X-Zuva-Features
  std::string data;
};

std::string encode_envelope(const Envelope& envelope);
// Nothing when the bytes are not an envelope.
std::optional<Envelope> decode_envelope(std::string_view bytes);

}  // namespace zuva
