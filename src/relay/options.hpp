// Command-line parsing of zuva-relay. Pure function; any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "relay/settings.hpp"

namespace zuva {

// Thrown for a bad command line; what() is the message shown to the user.
class OptionsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* RELAY_USAGE =
    "usage: zuva-relay [--listen HOST:PORT] [--cert FILE --key FILE | --plain]\n"
    "                  [--resume-grace SECONDS] [--max-clients N] [--max-per-address N]\n"
    "                  [--memory-budget MIB] [--max-pending N] [--address-requests N]\n"
    "                  [--max-monitors N] [--max-away N] [--refusal-delay SECONDS]\n"
    "                  [--metrics HOST:PORT] [--log-level info|warning] [--threads N]\n"
    "                  [--cluster nats://HOST:PORT[,...] [--node-name NAME]]\n";

// args excludes the program name. Throws OptionsError; "--help" throws with the usage text.
RelayOptions parse_relay_options(const std::vector<std::string>& args);

}  // namespace zuva
