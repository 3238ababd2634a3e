#include "text/quote.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "text/printable.h"
#include "text/utf8.h"

namespace tockwell {
namespace {

std::string utf8Of(char32_t c) {
  std::string out;
  utf8::append(out, c);
  return out;
}

TEST(QuoteWord, EscapesEveryCharacterThatDoesNotPrint) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"\xff\xc3(", R"("\xff\xc3(")"},  // bytes that are not UTF-8
      // Printable: letters, marks, numbers, punctuation, symbols, the ASCII space.
      {"caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80 e\xcc\x81",
       "\"caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80 e\xcc\x81\""},
      // C1 controls, separators other than the space, format characters (Cf).
      {utf8Of(0x85) + utf8Of(0x9F), R"("\u0085\u009f")"},
      {utf8Of(0xA0) + utf8Of(0x2028) + utf8Of(0x2029) + utf8Of(0x3000),
       R"("\u00a0\u2028\u2029\u3000")"},
      {utf8Of(0xAD) + utf8Of(0x061C) + utf8Of(0x200B) + utf8Of(0x200F) + utf8Of(0xFEFF),
       R"("\u00ad\u061c\u200b\u200f\ufeff")"},
      {utf8Of(0x1BCA0) + utf8Of(0xE0001) + utf8Of(0xE007F), R"("\U0001bca0\U000e0001\U000e007f")"},
      // Private use and unassigned code points.
      {utf8Of(0xE000) + utf8Of(0xF8FF) + utf8Of(0xF0000) + utf8Of(0x10FFFD),
       R"("\ue000\uf8ff\U000f0000\U0010fffd")"},
      {utf8Of(0x0378) + utf8Of(0xFFFF) + utf8Of(0x2FFFF), R"("\u0378\uffff\U0002ffff")"},
      {"x" + utf8Of(0x061C) + "y", R"("x\u061cy")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteWord(c.text), c.quoted) << c.quoted;
}

// The table must be exactly what the generator makes of Debian's UnicodeData.txt, so that no
// range was edited by hand and the pinned version is the one the table names.
TEST(Printable, AgreesWithUnicodeData) {
  const std::filesystem::path data = "/usr/share/unicode/UnicodeData.txt";
  const std::filesystem::path table =
      std::filesystem::path(TOCKWELL_SOURCE_DIR) / "src/text/printable_ranges.inc";
  if (!std::filesystem::exists(data)) GTEST_SKIP() << data << " is missing (package unicode-data)";

  std::ifstream in(table);
  std::stringstream stored;
  stored << in.rdbuf();
  ASSERT_NE(stored.str().find("Unicode 15.0.0:"), std::string::npos);

  const std::string command = "python3 " + std::string(TOCKWELL_SOURCE_DIR) +
                              "/scripts/generate-printable-ranges.py " + data.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string generated;
  std::array<char, 4096> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    generated.append(buffer.data(), n);
  }
  ASSERT_EQ(::pclose(pipe), 0) << command;
  EXPECT_EQ(generated, stored.str()) << "regenerate " << table;

  // And the lookup reads it right: each category decides, code point by code point. The first
  // code point answered wrongly is reported.
  std::optional<std::uint32_t> wrong;
  const auto expect = [&wrong](std::uint32_t from, std::uint32_t to, bool prints) {
    for (std::uint32_t c = from; c <= to && !wrong; ++c) {
      if (isPrintable(c) != prints) wrong = c;
    }
  };
  std::ifstream lines(data);
  std::string line;
  std::uint32_t next = 0;  // the code points before this one have been checked
  std::uint32_t rangeStart = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string code, name, category;
    std::getline(fields, code, ';');
    std::getline(fields, name, ';');
    std::getline(fields, category, ';');
    const auto c = static_cast<std::uint32_t>(std::stoul(code, nullptr, 16));
    if (name.ends_with(", First>")) {
      rangeStart = c;
      continue;
    }
    const std::uint32_t first = name.ends_with(", Last>") ? rangeStart : c;
    if (next < first) expect(next, first - 1, false);  // unassigned
    expect(first, c, std::string("LMNPS").find(category[0]) != std::string::npos || c == 0x20);
    next = c + 1;
  }
  expect(next, 0x10FFFF, false);
  EXPECT_FALSE(wrong) << "U+" << std::hex << wrong.value_or(0);
}

}  // namespace
}  // namespace tockwell
