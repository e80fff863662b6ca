/*
 * Checks UTF-8 decoding, encoding and the split into UTF-16 surrogates. The decoders take a
 * position by reference and move it past what they read, one byte at a time over malformed input.
 * The tests differ in what bad input yields: nothing from next_code_point and single_code_point,
 * U+FFFD from decode_utf8.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shared/utf8.hpp"

namespace zuva {
namespace {

// Every code point of the text, nothing for each malformed sequence.
std::vector<std::optional<char32_t>> decode_all(std::string_view text) {
  std::vector<std::optional<char32_t>> out;
  // The loop has no step of its own: next_code_point moves i, and must do so even on a bad byte or
  // the loop would never end.
  for (std::size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i));
  return out;
}

TEST(Utf8, DecodesWellFormedAndStepsOverMalformedBytesOneByOne) {
  using Decoded = std::vector<std::optional<char32_t>>;
  struct Case {
    const char* name;
    std::string text;
    Decoded expected;
  };
  const auto bad = std::nullopt;
  // Each bad byte yields one entry, so the three bytes of an encoded surrogate give three. After a
  // lead byte with a bad continuation, only the lead is dropped and the a and b that follow are
  // still decoded.
  const Case cases[] = {
      {"ascii and NUL", std::string("a\0b", 3), {U'a', U'\0', U'b'}},
      {"two, three and four bytes", "š€😀", {U'š', U'€', U'😀'}},
      {"edges", "\u0080\u07ff\u0800\uffff\U00010000\U0010ffff", {0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}},
      {"stray continuation", "\x80" "a", {bad, U'a'}},
      {"truncated at the end", "a\xe2\x82", {U'a', bad, bad}},
      {"bad continuation", "\xe2" "ab", {bad, U'a', U'b'}},
      {"overlong", "\xc0\xaf", {bad, bad}},
      {"surrogate", "\xed\xa0\x80", {bad, bad, bad}},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", {bad, bad, bad, bad}},
      {"invalid lead", "\xff\xf8", {bad, bad}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_all(c.text), c.expected) << c.name;
  std::size_t i = 0;
  EXPECT_EQ(decode_utf8("\xff", i), 0xFFFDu);
  EXPECT_EQ(i, 1u);
}

TEST(Utf8, SingleCodePointNeedsExactlyOneWellFormedSequence) {
  EXPECT_EQ(single_code_point("a"), U'a');
  EXPECT_EQ(single_code_point("😀"), U'😀');
  EXPECT_EQ(single_code_point("\xef\xbf\xbd"), U'\uFFFD');  // a real U+FFFD is a character
  // The fifth text is a complete euro sign followed by a stray continuation byte, so a valid start
  // isn't enough.
  for (const char* text : {"", "ab", "\xc3", "\xc0\xaf", "\xe2\x82\xac\x80", "\xed\xa0\x80"}) {
    EXPECT_EQ(single_code_point(text), std::nullopt) << text;
  }
}

TEST(Utf8, EncodesAndSplitsIntoSurrogates) {
  std::string out;
  // One code point for each encoded length, from one byte to four.
  for (const std::uint32_t cp : {0x41u, 0x161u, 0x20ACu, 0x1F600u}) append_utf8(out, cp);
  EXPECT_EQ(out, "Aš€😀");
  // 0x1F600 - 0x10000 is 0xF600. Its upper ten bits, 0x3D, are added to 0xD800 and its lower ten,
  // 0x200, to 0xDC00.
  EXPECT_EQ(utf16_surrogates(0x1F600), std::make_pair(std::uint16_t{0xD83D}, std::uint16_t{0xDE00}));
  EXPECT_EQ(utf16_surrogates(0x10000), std::make_pair(std::uint16_t{0xD800}, std::uint16_t{0xDC00}));
  EXPECT_EQ(utf16_surrogates(0x10FFFF), std::make_pair(std::uint16_t{0xDBFF}, std::uint16_t{0xDFFF}));
}

}  // namespace
}  // namespace zuva
