/*
 * Checks that a grant admits only the partner it names, once, and for less than 60 seconds; the
 * times are passed in, so expiry needs no waiting.
 */
#include <gtest/gtest.h>

#include "permission_grants.hpp"

namespace zuva {
namespace {

using std::chrono::seconds;

TEST(PermissionGrants, AGrantStartsExactlyOneSessionWithinItsLifetime) {
  const auto t0 = PermissionGrants::Clock::time_point{} + seconds(1000);
  struct Case {
    const char* name;
    const char* allowed;
    const char* partner;
    seconds after;
    bool expected;
  };
  const Case cases[] = {
      {"allowed partner", "111", "111", seconds(0), true},
      {"just before expiry", "111", "111", seconds(59), true},
      {"expired", "111", "111", seconds(60), false},
      {"someone else", "111", "222", seconds(0), false},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a grant left unused by one row cannot satisfy the next.
    PermissionGrants grants;
    grants.allow(c.allowed, t0);
    EXPECT_EQ(grants.consume(c.partner, t0 + c.after), c.expected) << c.name;
  }

  PermissionGrants grants;
  grants.allow("111", t0);
  EXPECT_TRUE(grants.consume("111", t0));
  EXPECT_FALSE(grants.consume("111", t0)) << "a grant is used up by the session it starts";
  grants.allow("111", t0);
  // Allowing again renews the lifetime: t0 + 70 is past the first end, t0 + 60, but before the
  // renewed one, t0 + 90.
  grants.allow("111", t0 + seconds(30));
  EXPECT_TRUE(grants.consume("111", t0 + seconds(70)));
  EXPECT_FALSE(grants.consume("111", t0 + seconds(70)));
}

}  // namespace
}  // namespace zuva
