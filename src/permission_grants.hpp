// The viewer IDs that this computer's user allowed in the permission dialog. A host session starts
// only for a partner named here, so a misrouted or forged session start can never hand the screen
// and keyboard to someone the user did not allow. Network thread only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zuva {

class PermissionGrants {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds GRANT_LIFETIME{60};

  void allow(const std::string& viewer_id, Clock::time_point now = Clock::now());
  // True, and the grant used up, when `partner_id` was allowed within the last GRANT_LIFETIME.
  bool consume(const std::string& partner_id, Clock::time_point now = Clock::now());

 private:
  struct Grant {
    std::string viewer_id;
    Clock::time_point granted_at;
  };
  void _forget_expired(Clock::time_point now);

  std::vector<Grant> _grants;
};

}  // namespace zuva
