// A Hub with scripted clients for the relay's fuzz targets: each client is an Outbox the target
// drains like a connection's writer, and every message drained is checked against what the
// client's reader takes and what the client announced. One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "relay/hub.hpp"

namespace zuva::fuzz {

struct ScriptedClient {
  std::unique_ptr<Outbox> outbox;
  std::uint64_t handle = 0;
  Announcement announcement;
  std::string id;                   // from its latest assign_id
  std::vector<std::string> tokens;  // from session_started and reconnect_accepted
  bool closing = false;             // the hub asked to close it
};

class RelayHarness {
 public:
  explicit RelayHarness(RelaySettings settings);
  ~RelayHarness();

  // Joins a new client at slot (replacing nothing: the slot must be free).
  void join(std::size_t slot, Announcement announcement);
  void leave(std::size_t slot);
  bool live(std::size_t slot) const { return slot < _clients.size() && _clients[slot].outbox != nullptr; }
  ScriptedClient& client(std::size_t slot) { return _clients.at(slot); }
  Hub& hub() { return *_hub; }

  // Runs due timers, ends connections the hub closed, and drains every outbox through the checks
  // (which abort on a breach).
  void settle();

 private:
  void _drain(ScriptedClient& client);

  boost::asio::io_context _io;
  Metrics _metrics;
  MemoryBudget _budget;
  std::unique_ptr<Hub> _hub;
  std::vector<ScriptedClient> _clients;
};

}  // namespace zuva::fuzz
