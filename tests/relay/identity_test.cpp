#include <gtest/gtest.h>

#include <set>

#include "relay/identity.hpp"

namespace zuva {
namespace {

TEST(Identity, IdsAreNineDigitsWithoutLeadingZero) {
  std::set<std::string> seen;
  std::set<char> first_digits;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = random_client_id();
    ASSERT_EQ(id.size(), 9u) << id;
    ASSERT_NE(id[0], '0') << id;
    for (const char c : id) ASSERT_TRUE(c >= '0' && c <= '9') << id;
    first_digits.insert(id[0]);
    seen.insert(id);
  }
  EXPECT_GT(seen.size(), 1990u);
  EXPECT_EQ(first_digits.size(), 9u);  // every leading digit 1..9 turns up
}

TEST(Identity, TokensAre32LowerCaseHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string token = random_token();
    ASSERT_EQ(token.size(), 32u);
    for (const char c : token) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Identity, TypedIdsLoseEveryWhiteSpace) {
  EXPECT_EQ(normalized_id("123 456 789"), "123456789");
  EXPECT_EQ(normalized_id(" \t123\n456\r789\v\f "), "123456789");
  EXPECT_EQ(normalized_id("   "), "");
  EXPECT_EQ(normalized_id("12a"), "12a");
}

}  // namespace
}  // namespace zuva
