/*
 * Runs escape_for_log over a table of inputs, each a test of its own, and compares the result with
 * the exact text expected in the log.
 */
#include <gtest/gtest.h>

#include "shared/log_text.hpp"

namespace zuva {
namespace {

struct Escaped {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string text;
  std::string logged;
};

class LogText : public testing::TestWithParam<Escaped> {};

TEST_P(LogText, ControlCharactersAreEscapedAndTheRestKept) {
  EXPECT_EQ(escape_for_log(GetParam().text), GetParam().logged);
}

// The NUL case passes its length of 3 because a plain literal would stop at the NUL. Doubling the
// backslash keeps a typed \x0a distinct from an escaped newline, and the cut adds three dots after
// 200 characters.
INSTANTIATE_TEST_SUITE_P(
    Table, LogText,
    testing::Values(Escaped{"plain", "key_down a", "key_down a"},
                    Escaped{"newline_forges_nothing", "a\n2026-01-01 [ERROR] x", "a\\x0a2026-01-01 [ERROR] x"},
                    Escaped{"carriage_return_and_tab", "a\r\tb", "a\\x0d\\x09b"},
                    Escaped{"nul", std::string("a\0b", 3), "a\\x00b"}, Escaped{"escape_sequence", "\x1b[2J", "\\x1b[2J"},
                    Escaped{"delete", "\x7f", "\\x7f"}, Escaped{"c1_control", "\xc2\x85", "\\u0085"},
                    Escaped{"line_separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
                    Escaped{"backslash_doubled", "\\x0a", "\\\\x0a"},
                    Escaped{"serbian_letters_kept", "\xc5\xa1\xc4\x91", "\xc5\xa1\xc4\x91"},
                    Escaped{"replacement_character_kept", "\xef\xbf\xbd", "\xef\xbf\xbd"},
                    Escaped{"broken_utf8", "a\xff\xc5", "a\\xff\\xc5"},
                    Escaped{"long_text_cut", std::string(300, 'z'), std::string(200, 'z') + "..."}),
    [](const testing::TestParamInfo<Escaped>& info) { return info.param.name; });

}  // namespace
}  // namespace zuva
