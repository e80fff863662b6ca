/*
 * Checks the identifiers the relay hands out and the ones people type. Random IDs and tokens are
 * drawn many times and collected in sets, which tests both their form and how rarely they repeat.
 * The digest is compared with a known value. Typed IDs run through a table that pairs each text
 * with the ID it must yield, or with no value where it must be refused. The tests need no running
 * relay and share no state.
 */
#include <optional>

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
  // Nine digits without a leading zero leave 900,000,000 IDs, so repeats among 2,000 draws are
  // rare but possible. The bound allows up to nine of them.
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
  // 32 hex digits give 2^128 values, so unlike the shorter IDs not even one repeat is accepted.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Identity, TokenDigestIsTheSha256InLowerCaseHex) {
  // The standard's test vector, and a token: what the cluster's token bucket keys by.
  EXPECT_EQ(token_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string token = random_token();
  EXPECT_EQ(token_digest(token).size(), 64u);
  // At 64 digits the digest would have room for the whole token, so its absence is checked.
  EXPECT_EQ(token_digest(token).find(token), std::string::npos);
}

struct Typed {
  const char* name;
  std::string text;
  std::optional<std::string> id;
};

class TypedIds : public testing::TestWithParam<Typed> {};

TEST_P(TypedIds, LoseEveryUnicodeWhiteSpaceAndMustBeNineDigits) {
  // Comparing optionals covers both outcomes: the cleaned ID, or no value for a refusal.
  EXPECT_EQ(typed_client_id(GetParam().text), GetParam().id);
}

// Zero-width characters, which Unicode does not class as white space, are removed too. The rows
// with foreign digits have nine characters, so they fail on the kind of digit and not on the
// length. The \xff literal is split because a hex escape would otherwise take in the digits after
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, TypedIds,
    testing::Values(Typed{"ascii_spaces", "123 456 789", "123456789"},
                    Typed{"ascii_controls", " \t123\n456\r789\v\f ", "123456789"},
                    Typed{"no_break_space", "123\u00a0456\u00a0789", "123456789"},
                    Typed{"thin_space", "123\u2009456\u2009789", "123456789"},
                    Typed{"narrow_no_break", "123\u202f456 789", "123456789"},
                    Typed{"ideographic_space", "\u3000123456789", "123456789"},
                    Typed{"zero_width_space", "123\u200b456\u200b789", "123456789"},
                    Typed{"byte_order_mark", "\ufeff123456789", "123456789"},
                    Typed{"word_joiner_and_lrm", "123\u2060456\u200e789", "123456789"},
                    Typed{"line_separator", "123456789\u2028", "123456789"},
                    Typed{"empty", "", std::nullopt}, Typed{"only_spaces", " \u00a0 ", std::nullopt},
                    Typed{"letter", "12345678a", std::nullopt}, Typed{"eight_digits", "12345678", std::nullopt},
                    Typed{"ten_digits", "1234567890", std::nullopt},
                    Typed{"arabic_indic_digits", "\u0661\u0662\u0663456789", std::nullopt},
                    Typed{"fullwidth_digit", "\uff1123456789", std::nullopt},
                    Typed{"not_utf8", "123\xff" "456789", std::nullopt},
                    Typed{"megabyte_of_digits", std::string(1'000'000, '1'), std::nullopt}),
    [](const testing::TestParamInfo<Typed>& info) { return info.param.name; });

}  // namespace
}  // namespace zuva
