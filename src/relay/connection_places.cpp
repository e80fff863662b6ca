/*
 * Counts connections in use under one mutex, in total and per source address, and refuses those
 * past either limit. A ConnectionPlace takes its place in its constructor and gives it back in its
 * destructor, so the counts follow the lifetime of that object.
 */
#include "relay/connection_places.hpp"

namespace zuva {

ConnectionPlaces::ConnectionPlaces(std::size_t max_total, std::size_t max_per_address)
    : _max_total(max_total), _max_per_address(max_per_address) {}

ConnectionPlaces::Outcome ConnectionPlaces::take(const std::string& address) {
  const std::lock_guard lock(_mutex);
  if (_in_use >= _max_total) return Outcome::over_total;
  // The reference lets one lookup serve both the check and the increment; an address seen for the
  // first time starts at 0.
  std::size_t& count = _by_address[address];
  if (count >= _max_per_address) return Outcome::over_address;
  ++count;
  ++_in_use;
  return Outcome::taken;
}

void ConnectionPlaces::give_back(const std::string& address) {
  const std::lock_guard lock(_mutex);
  const auto found = _by_address.find(address);
  if (found == _by_address.end()) return;
  --_in_use;
  // An address leaves the map with its last connection, so the map does not grow with addresses
  // that have gone.
  if (--found->second == 0) _by_address.erase(found);
}

std::size_t ConnectionPlaces::in_use() const {
  const std::lock_guard lock(_mutex);
  return _in_use;
}

std::size_t ConnectionPlaces::from(const std::string& address) const {
  const std::lock_guard lock(_mutex);
  const auto found = _by_address.find(address);
  return found == _by_address.end() ? 0 : found->second;
}

// _outcome is declared after _address, so take() sees the address already moved into place.
ConnectionPlace::ConnectionPlace(ConnectionPlaces& places, std::string address)
    : _places(places), _address(std::move(address)), _outcome(_places.take(_address)) {}

ConnectionPlace::~ConnectionPlace() {
  if (_outcome == ConnectionPlaces::Outcome::taken) _places.give_back(_address);
}

// The counts are read when this is called, not when the place was refused, so they may have
// changed since.
std::string ConnectionPlace::refusal() const {
  switch (_outcome) {
    case ConnectionPlaces::Outcome::taken: return {};
    case ConnectionPlaces::Outcome::over_total:
      return std::to_string(_places.in_use()) + " connections open (limit " + std::to_string(_places.max_total()) +
             ")";
    case ConnectionPlaces::Outcome::over_address:
      return std::to_string(_places.from(_address)) + " connections from its address (limit " +
             std::to_string(_places.max_per_address()) + ")";
  }
  return {};
}

}  // namespace zuva
