// Shape checks for the messages the relay forwards between partners, so that one bad message
// never reaches (and breaks) the partner's client. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <boost/json/value.hpp>

#include "shared/protocol.hpp"

namespace zuva {

inline constexpr std::size_t DEFAULT_MAX_MONITORS = 64;

// True when payload is a well-formed payload of a forwarded type (input_event, select_monitor,
// monitor_list with at most max_monitors records, clipboard_update); false for every other type.
bool is_well_formed_forward(MessageType type, const boost::json::value& payload,
                            std::size_t max_monitors = DEFAULT_MAX_MONITORS);
// frame_ack of the regions extension: an object with an unsigned 32-bit `seq`.
bool is_well_formed_frame_ack(const boost::json::value& payload);

enum class BinaryKind {
  frame,          // tag 1 with its nine-byte header
  region_update,  // tag 2 that decode_region_update accepts
  malformed,
};

// What a host's binary message is; only the first two kinds are ever forwarded.
BinaryKind classify_binary(std::span<const std::uint8_t> bytes);

}  // namespace zuva
