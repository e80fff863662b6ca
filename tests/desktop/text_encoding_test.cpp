/*
 * Pins down the clipboard conversions between UTF-8 and two other forms, Latin-1 and UTF-16 with
 * CR LF line ends. Text that survives a round trip is checked in both directions from one table.
 * Malformed text and text that the target cannot hold are checked one way, because a replacement
 * character cannot be turned back.
 */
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
  // The strings with a NUL are given their length, since building them from the literal alone
  // would stop at the NUL.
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
  // A character that decodes gives one question mark whatever its length, so the four-byte emoji
  // gives one, while malformed input gives one per bad byte. C1 81 would decode to 0x41, a plain
  // A, in two bytes and is refused. The literals are split before b because a hex escape would
  // take it as another digit.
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

struct WindowsCase {
  const char* name;
  std::string utf8;
  std::u16string windows;
};

// The Windows clipboard's UTF-16 with CR LF line ends, and back to the partner's UTF-8 with LF.
TEST(ClipboardTextEncoding, WindowsTextBothWays) {
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00.
  const WindowsCase cases[] = {
      {"Serbian letters", "Ćao, šđčćž ŠĐČĆŽ", u"Ćao, šđčćž ŠĐČĆŽ"},
      {"beyond the BMP as a surrogate pair", "a😀b", u"a\xd83d\xde00" u"b"},
      {"line ends gain a CR", "one\ntwo\n", u"one\r\ntwo\r\n"},
      {"empty", "", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_windows_text(c.utf8), c.windows) << c.name;
    EXPECT_EQ(windows_text_to_utf8(c.windows), c.utf8) << c.name;
  }
}

TEST(ClipboardTextEncoding, WindowsTextOneWay) {
  EXPECT_EQ(utf8_to_windows_text("a\r\nb"), u"a\r\nb") << "a CR LF stays as it is";
  EXPECT_EQ(utf8_to_windows_text("a\x80" "b"), u"a\xfffd" u"b") << "a stray byte";
  EXPECT_EQ(windows_text_to_utf8(u"a\rb"), "a\rb") << "a lone CR stays";
  // Half a surrogate pair is no character, so it becomes U+FFFD and the b after it is kept.
  EXPECT_EQ(windows_text_to_utf8(u"a\xd83d" u"b"), "a\uFFFDb") << "a high surrogate alone";
  EXPECT_EQ(windows_text_to_utf8(u"\xde00"), "\uFFFD") << "a low surrogate alone";
  EXPECT_EQ(windows_text_to_utf8(u"\xd83d"), "\uFFFD") << "a high surrogate at the end";
}

}  // namespace
}  // namespace zuva
