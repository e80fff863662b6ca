#include "relay/connection_places.hpp"

namespace zuva {

ConnectionPlaces::ConnectionPlaces(std::size_t max_total, std::size_t max_per_address)
    : _max_total(max_total), _max_per_address(max_per_address) {}

ConnectionPlaces::Outcome ConnectionPlaces::take(const std::string& address) {
  if (_in_use >= _max_total) return Outcome::over_total;
  std::size_t& count = _by_address[address];
  if (count >= _max_per_address) return Outcome::over_address;
  ++count;
  ++_in_use;
  return Outcome::taken;
}

void ConnectionPlaces::give_back(const std::string& address) {
  const auto found = _by_address.find(address);
  if (found == _by_address.end()) return;
  --_in_use;
  if (--found->second == 0) _by_address.erase(found);
}

std::size_t ConnectionPlaces::from(const std::string& address) const {
  const auto found = _by_address.find(address);
  return found == _by_address.end() ? 0 : found->second;
}

}  // namespace zuva
