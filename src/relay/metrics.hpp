// Counters of what the relay did, for the metrics endpoint. Any thread: every counter is atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zuva {

// Every counter on one line: its name in code, its metric name and labels in the Prometheus text,
// and the metric's help. Lines of one metric name stay together (they share the HELP and TYPE).
#define ZUVA_RELAY_COUNTERS(X)                                                                                       \
  X(connections_accepted, "zuva_relay_connections_total", "", "TCP connections accepted")                            \
  X(silent_probes, "zuva_relay_silent_probes_total", "", "Connections that closed before sending a byte")            \
  X(refused_max_clients, "zuva_relay_refused_total", "cause=\"max_clients\"", "Connections refused a place")          \
  X(refused_per_address, "zuva_relay_refused_total", "cause=\"per_address\"", "")                                    \
  X(failed_tls, "zuva_relay_opening_failures_total", "stage=\"tls\"", "Connections whose opening failed")            \
  X(failed_http, "zuva_relay_opening_failures_total", "stage=\"http\"", "")                                          \
  X(failed_websocket, "zuva_relay_opening_failures_total", "stage=\"websocket\"", "")                                \
  X(clients_joined, "zuva_relay_clients_joined_total", "", "Connections that became clients")                        \
  X(closed_too_slow, "zuva_relay_closed_total", "cause=\"too_slow\"", "Client connections the relay closed")         \
  X(closed_no_pong, "zuva_relay_closed_total", "cause=\"no_pong\"", "")                                              \
  X(closed_too_big, "zuva_relay_closed_total", "cause=\"message_too_big\"", "")                                      \
  X(closed_memory_budget, "zuva_relay_closed_total", "cause=\"memory_budget\"", "")                                  \
  X(requests, "zuva_relay_requests_total", "", "Session requests (connect_request) received")                        \
  X(sessions_started, "zuva_relay_sessions_started_total", "", "Sessions started")                                   \
  X(sessions_ended, "zuva_relay_sessions_ended_total", "", "Sessions ended")                                         \
  X(frames_forwarded, "zuva_relay_frames_forwarded_total", "", "Frames forwarded from hosts to viewers")             \
  X(bytes_forwarded, "zuva_relay_bytes_forwarded_total", "", "Bytes of frames and session messages forwarded")       \
  X(drop_invalid, "zuva_relay_drops_total", "cause=\"invalid\"", "Messages dropped")                                 \
  X(drop_not_taken, "zuva_relay_drops_total", "cause=\"not_taken\"", "")                                             \
  X(drop_binary, "zuva_relay_drops_total", "cause=\"binary\"", "")                                                   \
  X(drop_outside_session, "zuva_relay_drops_total", "cause=\"outside_session\"", "")                                 \
  X(drop_role, "zuva_relay_drops_total", "cause=\"role\"", "")                                                       \
  X(drop_malformed, "zuva_relay_drops_total", "cause=\"malformed\"", "")                                             \
  X(drop_superseded, "zuva_relay_drops_total", "cause=\"superseded\"", "")                                           \
  X(resume_accepted, "zuva_relay_resumes_total", "outcome=\"accepted\"", "Resume requests by outcome")               \
  X(resume_expired, "zuva_relay_resumes_total", "outcome=\"expired\"", "")                                           \
  X(resume_refused, "zuva_relay_resumes_total", "outcome=\"refused\"", "")                                           \
  X(grace_expired, "zuva_relay_grace_expired_total", "", "Sessions ended because a side did not come back in time") \
  X(away_refused, "zuva_relay_away_refused_total", "", "Sessions ended at a loss as --max-away clients were away")

// The list's order gives the values: connections_accepted is 0, silent_probes 1,
// refused_max_clients 2. They serve as indexes into the value array and match the table used for
// the text, so a new counter needs only a new line in the list.
enum class Counter : std::size_t {
#define ZUVA_RELAY_COUNTER_ID(id, name, labels, help) id,
  ZUVA_RELAY_COUNTERS(ZUVA_RELAY_COUNTER_ID)
#undef ZUVA_RELAY_COUNTER_ID
};

// A value read at the moment of asking (clients connected, bytes queued, ...).
struct Gauge {
  // Both texts are borrowed, so they must live until the metrics text has been built. The name is
  // written as it stands, without labels or escaping.
  const char* name;
  const char* help;
  // Unsigned, so a difference that could fall below zero must be settled before it is put here.
  std::uint64_t value;
};

// One fixed slot for each counter, all in an array that never grows, so adding and reading need no
// lock. No call lowers or resets a value; each new object starts again from zero, which Prometheus
// takes as a counter reset after a restart.
class Metrics {
 public:
  // The default suits single events; a larger amount suits sizes, such as a count of forwarded
  // bytes. An amount of 0 leaves the value as it was.
  void add(Counter counter, std::uint64_t amount = 1) {
    // A single atomic step, so two threads adding 1 at once give 2. Relaxed order promises nothing
    // about other memory, so a counter must not be used to signal that other data is ready.
    _values[static_cast<std::size_t>(counter)].fetch_add(amount, std::memory_order_relaxed);
  }
  // A reading of this counter alone: while other threads add, two calls in a row may not show the
  // same moment, so a sum of several counters is approximate.
  std::uint64_t value(Counter counter) const {
    return _values[static_cast<std::size_t>(counter)].load(std::memory_order_relaxed);
  }

  // Prometheus text exposition format: every counter, then the gauges.
  std::string prometheus_text(const std::vector<Gauge>& gauges) const;

 private:
#define ZUVA_RELAY_COUNTER_ONE(id, name, labels, help) +1
  // Each list line expands to +1, so the size reads 0 +1 +1 and so on, one slot for each line. The
  // braces start every value at zero.
  std::array<std::atomic<std::uint64_t>, 0 ZUVA_RELAY_COUNTERS(ZUVA_RELAY_COUNTER_ONE)> _values{};
#undef ZUVA_RELAY_COUNTER_ONE
};

}  // namespace zuva
