/*
 * Checks the text that is handed to Windows when a process starts: UTF-16 strings, quoted command
 * lines, batch file command lines and environment blocks. The expected values are written out as
 * literals, so no Windows call is needed to compare them. Ordinary programs and batch files have
 * separate tables because cmd.exe reads quotes and percent signs by rules of its own.
 */
#include "system/windows_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tockwell::windows {
namespace {

TEST(WindowsText, ConvertsBetweenUtf8AndUtf16) {
  // The accented letter takes two UTF-8 bytes and one UTF-16 unit, the emoji four bytes and a
  // surrogate pair.
  EXPECT_EQ(toUtf16("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
  EXPECT_EQ(toUtf8(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(toUtf16("x\xFF\xFEy"), u"x\uFFFDy");  // one replacement per invalid run
  // A high surrogate with no low one after it becomes U+FFFD, the bytes EF BF BD. The expected
  // literal is split because "b" would otherwise be read as another digit of the last hex escape.
  EXPECT_EQ(toUtf8(std::u16string{u'a', char16_t{0xD800}, u'b'}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(toUtf8(std::u16string{char16_t{0xDC00}}), "\xEF\xBF\xBD");
}

// Each word must come back unchanged from the C runtime's splitting of the command line.
TEST(WindowsText, QuotesArgumentsByTheRuntimeRules) {
  // Backslashes are doubled only before a quote, the closing one included: "C:\Program Files\"
  // ends in two, while those inside a\\b c stay as they are. In a\"b the one backslash becomes two
  // and a third escapes the quote.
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

TEST(WindowsText, KnowsBatchFilesByTheirExtension) {
  for (const char* path : {"C:\\jobs\\job.bat", "C:\\jobs\\JOB.CMD", "kubectl.Cmd", "x.bAT"}) {
    EXPECT_TRUE(isBatchFile(path)) << path;
  }
  // Only a final extension counts: "job.bat.exe" ends in another one, and "C:\bat" and "cmd" have
  // none.
  for (const char* path : {"C:\\jobs\\job.exe", "C:\\bat", "job.bat.exe", "cmd", ""}) {
    EXPECT_FALSE(isBatchFile(path)) << path;
  }
}

// What cmd.exe gets for a batch file: each argument one token, nothing outside quotes but plain
// characters, and no "%" that could start a variable.
TEST(WindowsText, QuotesBatchArgumentsByCmdRules) {
  // The first quote after /c opens a pair around the whole command, which the loop closes with its
  // last "\"". /v:OFF keeps "!PATH!" literal, and /e:ON enables the substring syntax that the
  // percent cases depend on.
  const std::string prefix = "cmd.exe /e:ON /v:OFF /d /c \"\"C:\\jobs\\job.bat\" ";
  // An inner quote is doubled, not escaped with a backslash. After each "%" comes "%cd:~,%", which
  // expands to nothing: "100%" is sent as 100%%cd:~,% and arrives as 100%. Characters such as "=",
  // "," and ";" force quotes because cmd.exe splits arguments at them.
  const struct {
    std::string arg;
    std::string quoted;
  } cases[] = {
      {"plain", "plain"},
      {"--context", "--context"},
      {"C:\\Tools\\x.exe", "C:\\Tools\\x.exe"},
      {"#$*+-./:?@_", "#$*+-./:?@_"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"x&hostname", "\"x&hostname\""},
      {"dev&prod", "\"dev&prod\""},
      {"a\"&hostname&\"b", "\"a\"\"&hostname&\"\"b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"%OS%", "\"%%cd:~,%OS%%cd:~,%\""},
      {"100%", "\"100%%cd:~,%\""},
      {"^", "\"^\""},
      {"|", "\"|\""},
      {"<", "\"<\""},
      {">", "\">\""},
      {"(", "\"(\""},
      {")", "\")\""},
      {"!PATH!", "\"!PATH!\""},
      {"a=b", "\"a=b\""},
      {"a,b;c", "\"a,b;c\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"C:\\dir\\", "\"C:\\dir\\\\\""},
      {"a\\\"b", "\"a\\\\\"\"b\""},
  };
  for (const auto& c : cases) {
    const Result<std::string> line = batchCommandLine("C:\\jobs\\job.bat", {c.arg});
    ASSERT_TRUE(line.ok()) << c.arg;
    EXPECT_EQ(*line, prefix + c.quoted + "\"") << c.arg;
  }
  EXPECT_EQ(*batchCommandLine("C:\\jobs\\job.bat", {}),
            "cmd.exe /e:ON /v:OFF /d /c \"\"C:\\jobs\\job.bat\"\"");
  // The script's path gets the same percent treatment as the arguments, and "c" stays bare beside
  // the quoted "a b".
  EXPECT_EQ(*batchCommandLine("C:\\100%\\job.cmd", {"a b", "c"}),
            "cmd.exe /e:ON /v:OFF /d /c \"\"C:\\100%%cd:~,%\\job.cmd\" \"a b\" c\"");
}

TEST(WindowsText, RefusesWhatCannotReachABatchFileLiterally) {
  const std::string lineBreak =
      "a batch file cannot receive an argument with a carriage return, line feed or NUL";
  // The explicit length 3 keeps the NUL inside the string, which would otherwise end at "a". One
  // bad argument refuses the whole line, even after a good one.
  const struct {
    std::string script;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"C:\\job.bat", {"ok", "two\nlines&hostname"}, lineBreak},
      {"C:\\job.bat", {"a\rb"}, lineBreak},
      {"C:\\job.bat", {std::string("a\0b", 3)}, lineBreak},
      {"C:\\job.bat", {std::string(8200, 'x')}, "the command line is too long for a batch file"},
      {"C:\\a\"b.bat", {}, "the batch file's path cannot be given to cmd.exe"},
      {"C:\\a\nb.bat", {}, "the batch file's path cannot be given to cmd.exe"},
  };
  for (const auto& c : cases) {
    const Result<std::string> line = batchCommandLine(c.script, c.args);
    ASSERT_FALSE(line.ok()) << c.script;
    EXPECT_EQ(line.error().text, c.error) << c.script;
  }
  // The longest line cmd.exe takes still passes.
  const std::string fits(
      kBatchLineLimit - std::string("cmd.exe /e:ON /v:OFF /d /c \"\"C:\\job.bat\" \"").size(), 'x');
  // The text subtracted includes a final quote, standing for the one that closes the line, and the
  // x's need no quotes of their own. The line is therefore exactly kBatchLineLimit long, and one
  // more x is refused.
  EXPECT_TRUE(batchCommandLine("C:\\job.bat", {fits}).ok());
  EXPECT_FALSE(batchCommandLine("C:\\job.bat", {fits + "x"}).ok());
}

TEST(WindowsText, BuildsASortedEnvironmentBlock) {
  // Sorting ignores case, so "Path" follows "b" although "P" has the lower code. Each entry ends
  // in a NUL and one more ends the block: 9 + 4 + 4 + 10 + 1 = 28 units, given explicitly because
  // the literal contains NULs.
  EXPECT_EQ(environmentBlock({"b=2", "Path=C:\\x", "A=1", "=C:=C:\\w"}),
            std::u16string(u"=C:=C:\\w\0A=1\0b=2\0Path=C:\\x\0\0", 28));
  // An empty block still has two NULs.
  EXPECT_EQ(environmentBlock({}), std::u16string(u"\0\0", 2));
  EXPECT_EQ(environmentBlock({"Zed=1", "a=\xC3\xA9"}), std::u16string(u"a=\u00E9\0Zed=1\0\0", 11));
}

}  // namespace
}  // namespace tockwell::windows
