#include <gtest/gtest.h>

#include <string>

#include "client/clipboard/text_encoding.hpp"

namespace zuva {
namespace {

struct Case {
  const char* name;
  std::string utf8;
  std::string latin1;
};

TEST(ClipboardTextEncoding, Latin1AndUtf8BothWays) {
  const Case cases[] = {
      {"ascii", "plain text\n", "plain text\n"},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"Latin-1 letters", "café ÿ ×", "caf\xe9 \xff \xd7"},
      {"first and last of the upper half", "\u0080\u00ff", "\x80\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_latin1(c.utf8), c.latin1) << c.name;
    EXPECT_EQ(latin1_to_utf8(c.latin1), c.utf8) << c.name;
  }
}

TEST(ClipboardTextEncoding, WhatLatin1LacksBecomesQuestionMarks) {
  const Case cases[] = {
      {"Serbian letters", "šđč ž", "??? ?"},
      {"beyond the BMP", "a😀b", "a?b"},
      {"stray byte", "a\x80" "b", "a?b"},
      {"truncated sequence", "a\xe2\x82", "a??"},
      {"bad continuation keeps what follows", "\xe2" "ab", "?ab"},
      {"overlong form", "\xc1\x81", "??"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_latin1(c.utf8), c.latin1) << c.name;
}

}  // namespace
}  // namespace zuva
