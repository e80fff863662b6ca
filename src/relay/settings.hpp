// Configuration of one relay process: plain values, filled once by the option parser (or by a test)
// and then read by the server on its io_context thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/log.hpp"

namespace zuva {

// Defaults are the product values; tests shrink the timings.
struct RelaySettings {
  std::size_t max_message_size = 10'485'760;
  std::size_t max_queue_bytes = 32u * 1024 * 1024;
  std::size_t memory_budget = 1024u * 1024 * 1024;  // over all queues, live and away
  std::size_t max_clients = 10'000;
  std::size_t max_per_address = 100;
  std::chrono::milliseconds handshake_timeout{10'000};
  std::chrono::milliseconds ping_interval{20'000};
  std::chrono::milliseconds pong_timeout{30'000};
  std::chrono::milliseconds close_timeout{5'000};
  std::chrono::milliseconds resume_grace{120'000};
  std::size_t max_requests = 5;  // per connection and request window
  std::chrono::milliseconds request_window{10'000};
  std::size_t address_requests = 30;  // per source address and address window
  std::chrono::milliseconds address_window{60'000};
  std::size_t max_pending = 8;  // requests waiting at one host
  std::size_t max_monitors = 64;  // records in one monitor_list
  std::size_t max_away = 1000;    // lost connections whose sessions wait for them at once
  // Refusals that depend on the target (unknown or busy) all wait this long, so that the answer's
  // timing tells no more than its text.
  std::chrono::milliseconds refusal_delay{1'000};
  std::chrono::milliseconds log_window{60'000};  // one line per cause and sender in it
};

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

// Joining other relay nodes through NATS; without it the relay is one node with everything in memory.
struct ClusterOptions {
  std::vector<std::string> servers;  // nats://HOST:PORT URLs of the NATS cluster
  std::string node_name;             // unique among the nodes: letters, digits, '-' and '_'
};

struct RelayOptions {
  std::string host = "0.0.0.0";
  std::uint16_t port = 8765;
  std::optional<HostPort> metrics;  // where /healthz and /metrics are served; none by default
  std::string cert_file;
  std::string key_file;
  bool plain = false;
  std::size_t threads = 0;  // threads serving connections (beside the hub's when more than one); 0: one per core
  LogLevel log_level = LogLevel::info;
  std::optional<ClusterOptions> cluster;
  RelaySettings settings;
};

}  // namespace zuva
