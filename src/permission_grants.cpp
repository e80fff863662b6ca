/*
 * Keeps a list of single-use grants with their times. Both allow and consume drop expired entries
 * first, so whatever consume finds is still live.
 */
#include "permission_grants.hpp"

#include <algorithm>

namespace zuva {

void PermissionGrants::allow(const std::string& viewer_id, Clock::time_point now) {
  _forget_expired(now);
  _grants.push_back({viewer_id, now});
}

bool PermissionGrants::consume(const std::string& partner_id, Clock::time_point now) {
  _forget_expired(now);
  const auto it = std::find_if(_grants.begin(), _grants.end(),
                               [&](const Grant& grant) { return grant.viewer_id == partner_id; });
  if (it == _grants.end()) return false;
  // Erases one entry: a viewer allowed twice can be consumed twice.
  _grants.erase(it);
  return true;
}

void PermissionGrants::_forget_expired(Clock::time_point now) {
  std::erase_if(_grants, [&](const Grant& grant) { return now - grant.granted_at >= GRANT_LIFETIME; });
}

}  // namespace zuva
