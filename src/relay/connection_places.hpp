// Places for connections: one is taken when the TCP connection is accepted, so connections still
// in their opening count as much as clients do, and given back when the connection ends, whether
// it ever became a client or not. Bounded in all (--max-clients) and per source address
// (--max-per-address). Any thread: connections open on every thread of the relay.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zuva {

class ConnectionPlaces {
 public:
  enum class Outcome { taken, over_total, over_address };

  ConnectionPlaces(std::size_t max_total, std::size_t max_per_address);

  Outcome take(const std::string& address);
  // Once for every take() that returned taken.
  void give_back(const std::string& address);

  std::size_t in_use() const;
  std::size_t from(const std::string& address) const;
  std::size_t max_total() const { return _max_total; }
  std::size_t max_per_address() const { return _max_per_address; }

 private:
  std::size_t _max_total;
  std::size_t _max_per_address;
  mutable std::mutex _mutex;
  std::size_t _in_use = 0;
  std::unordered_map<std::string, std::size_t> _by_address;
};

// One connection's place, taken when made and, if it was taken, given back when destroyed.
class ConnectionPlace {
 public:
  ConnectionPlace(ConnectionPlaces& places, std::string address);
  ~ConnectionPlace();
  ConnectionPlace(const ConnectionPlace&) = delete;
  ConnectionPlace& operator=(const ConnectionPlace&) = delete;

  ConnectionPlaces::Outcome outcome() const { return _outcome; }
  // Empty when the connection has its place; otherwise why it has none, for the log.
  std::string refusal() const;

 private:
  ConnectionPlaces& _places;
  std::string _address;
  ConnectionPlaces::Outcome _outcome;
};

}  // namespace zuva
