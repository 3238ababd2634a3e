/*
 * Checks the conversion of text for Windows: UTF-8 to UTF-16 and back with U+FFFD for invalid
 * input, the quoting of arguments, and the NUL-separated environment block.
 */
#include "base/windows_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tockwell::windows {
namespace {

TEST(WindowsText, ConvertsBetweenUtf8AndUtf16) {
  EXPECT_EQ(toUtf16("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
  EXPECT_EQ(toUtf8(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(toUtf16("x\xFF\xFEy"), u"x\uFFFDy");  // one replacement per invalid run
  // An unpaired surrogate becomes EF BF BD, the UTF-8 form of U+FFFD. The literal is split because
  // b is a hex digit and would extend the \xBD escape.
  EXPECT_EQ(toUtf8(std::u16string{u'a', char16_t{0xD800}, u'b'}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(toUtf8(std::u16string{char16_t{0xDC00}}), "\xEF\xBF\xBD");
}

// Each word must come back unchanged from the C runtime's splitting of the command line.
TEST(WindowsText, QuotesArgumentsByTheRuntimeRules) {
  // Backslashes double only where a quote follows, the closing one included: a\"b gets two for its
  // own backslash and a third to escape the quote.
  const struct {
    std::string word;
    std::string quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Tools\\job.exe", "C:\\Tools\\job.exe"},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\b c", "\"a\\\\b c\""},
      {"x\"", "\"x\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteArgument(c.word), c.quoted) << c.word;
  EXPECT_EQ(commandLine({"cmd.exe", "/c", "echo a b"}), "cmd.exe /c \"echo a b\"");
}

TEST(WindowsText, BuildsASortedEnvironmentBlock) {
  // The order ignores case, so b comes before Path. The explicit length keeps the embedded NULs: 9
  // + 4 + 4 + 10 units and one closing NUL make 28.
  EXPECT_EQ(environmentBlock({"b=2", "Path=C:\\x", "A=1", "=C:=C:\\w"}),
            std::u16string(u"=C:=C:\\w\0A=1\0b=2\0Path=C:\\x\0\0", 28));
  EXPECT_EQ(environmentBlock({}), std::u16string(u"\0\0", 2));
  EXPECT_EQ(environmentBlock({"Zed=1", "a=\xC3\xA9"}), std::u16string(u"a=\u00E9\0Zed=1\0\0", 11));
}

}  // namespace
}  // namespace tockwell::windows
