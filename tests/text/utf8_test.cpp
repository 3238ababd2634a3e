/*
 * Pins down UTF-8 decoding, validation, repair, encoding and trimming with literal byte sequences
 * and code points. The decoding table runs its rows through both decodeAt and isValid so the two
 * must agree, and the append test feeds encoded bytes back into decodeAt. The tests share no
 * state, so their order does not matter.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tockwell::utf8 {
namespace {

TEST(Utf8, DecodeAt) {
  struct Case {
    std::string text;
    char32_t codePoint;
    std::size_t length;
    // Needed beside codePoint because U+FFFD is also a real character: EF BF BD decodes to it with
    // valid true and length 3.
    bool valid;
  };
  // The valid multi-byte rows sit at the ends of their ranges: C2 80 gives (2 << 6) | 0 = 0x80, DF
  // BF gives (0x1F << 6) | 0x3F = 0x7FF. Invalid rows expect length 1 even when more bytes follow,
  // so a caller stepping by length looks at the next byte afresh.
  const std::vector<Case> cases = {
      {"A", U'A', 1, true},
      {std::string("\0", 1), 0, 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEE\x80\x80", 0xE000, 3, true},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\x80", 0xFFFD, 1, false},              // continuation byte alone
      {"\xC0\x80", 0xFFFD, 1, false},          // overlong
      {"\xC1\xBF", 0xFFFD, 1, false},          // overlong
      {"\xE0\x9F\xBF", 0xFFFD, 1, false},      // overlong
      {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},  // overlong
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // surrogate
      {"\xED\xBF\xBF", 0xFFFD, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xFF", 0xFFFD, 1, false},
      {"\xE2\x82", 0xFFFD, 1, false},   // cut short
      {"\xE2\x82Z", 0xFFFD, 1, false},  // interrupted
      {"\xC3", 0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    const Decoded d = decodeAt(c.text, 0);
    EXPECT_EQ(d.codePoint, c.codePoint) << c.text;
    EXPECT_EQ(d.length, c.length) << c.text;
    EXPECT_EQ(d.valid, c.valid) << c.text;
    EXPECT_EQ(isValid(c.text), c.valid) << c.text;
  }
  // The position counts bytes: C3 A9 starts at 2 and gives (3 << 6) | 0x29 = 0xE9.
  EXPECT_EQ(decodeAt("ab\xC3\xA9", 2).codePoint, 0xE9U);
  EXPECT_TRUE(isValid(""));
  EXPECT_FALSE(isValid("valid then \xC3"));
}

TEST(Utf8, RepairReplacesEachInvalidRunOnce) {
  EXPECT_EQ(repair("plain \xC3\xA9"), "plain \xC3\xA9");
  // The literal is split because a hex escape swallows following hex digits, and b is one.
  EXPECT_EQ(repair("a\xFF\xFE"
                   "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(repair("\xE2\x82"), "\xEF\xBF\xBD");
  // The valid x separates two runs, so two replacements are due.
  EXPECT_EQ(repair("\x80x\x80"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  // The surrogate's three bytes decode as three errors of length 1 but form one run, hence one EF
  // BF BD.
  EXPECT_EQ(repair("\xED\xA0\x80\xF0\x9F\x98\x80"), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(Utf8, AppendRoundTrips) {
  for (char32_t c : {U'\0', U'A', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFD', U'\uFFFF',
                     U'\U00010000', U'\U0010FFFF'}) {
    std::string out;
    append(out, c);
    const Decoded d = decodeAt(out, 0);
    EXPECT_TRUE(d.valid) << static_cast<unsigned>(c);
    EXPECT_EQ(d.codePoint, c);
    EXPECT_EQ(d.length, out.size());
  }
  std::string euro;
  append(euro, U'\u20AC');
  // Fixes the exact bytes, since a round trip alone would pass if append and decodeAt shared a
  // mistake.
  EXPECT_EQ(euro, "\xE2\x82\xAC");
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
  const std::vector<char32_t> spaces = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                        0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                        0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                        0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) EXPECT_TRUE(isWhiteSpace(c)) << static_cast<unsigned>(c);
  for (unsigned c : {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0xA1, 0x180E, 0x200B,
                     0x200C, 0x2027, 0x202A, 0x2060, 0xFEFF, 0x3001, 0xFFFD}) {
    EXPECT_FALSE(isWhiteSpace(static_cast<char32_t>(c))) << c;
  }
}

TEST(Utf8, TrimWhiteSpace) {
  // White space goes as whole sequences, E2 80 A8 (U+2028) and C2 85 (U+0085) among them. A lone
  // C2 stays, whether a trimmed space follows it or it ends the text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xC2\xA0\xE3\x80\x80", ""},
      {"  a b  ", "a b"},
      {"\xE2\x80\xA8x\xC2\x85", "x"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // U+FEFF stays
      {" \xFF ", "\xFF"},                  // an invalid byte is not white space
      {"\xC2 ", "\xC2"},
      {"x\xC2", "x\xC2"},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(trimWhiteSpace(text), trimmed) << text;
  }
}

}  // namespace
}  // namespace tockwell::utf8
