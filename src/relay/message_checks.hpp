// Shape checks for the messages the relay forwards between partners, so that one bad message
// never reaches (and breaks) the partner's client. Pure functions; any thread.
#pragma once

#include <boost/json/value.hpp>

#include "shared/protocol.hpp"

namespace zuva {

// True when payload is a well-formed payload of a forwarded type (input_event, select_monitor,
// monitor_list, clipboard_update); false for every other type.
bool is_well_formed_forward(MessageType type, const boost::json::value& payload);

}  // namespace zuva
