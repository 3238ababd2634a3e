#include "text/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace tockwell::ascii {
namespace {

// Only A-Z change; bytes of UTF-8 text and the neighbours of the letters stay as they are.
TEST(Ascii, LowerCase) {
  EXPECT_EQ(lowerCase("No Crontab FOR @[`{ 09"), "no crontab for @[`{ 09");
  EXPECT_EQ(lowerCase("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // ÉTÉ: É is not ASCII
  EXPECT_EQ(lowerCase(""), "");
}

TEST(Ascii, EqualIgnoringCase) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"UTF-8", "utf-8", true},
      {"LocalHost", "localhost", true},
      {"", "", true},
      {"utf8", "utf-8", false},
      {"utf-8 ", "utf-8", false},
      {"@", "`", false},                // one apart like 'A' and 'a', but not letters
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: outside ASCII, nothing folds
      {std::string("a\0", 2), "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalIgnoringCase(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
    EXPECT_EQ(equalIgnoringCase(c.b, c.a), c.equal) << c.b << " ~ " << c.a;
  }
}

TEST(Ascii, HexValue) {
  for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"}) {
    for (int value = 0; value < 16; ++value) EXPECT_EQ(hexValue(digits[value]), value) << digits;
  }
  for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xC3', '\xFF'}) {
    EXPECT_EQ(hexValue(c), -1) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace tockwell::ascii
