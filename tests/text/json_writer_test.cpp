#include "text/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tockwell::json {
namespace {

TEST(JsonQuote, Escapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain text / slash", R"("plain text / slash")"},
      {"\"quoted\" \\back\\", R"("\"quoted\" \\back\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x0b\x0e\x1a\x1f", 6), R"("\u0000\u0001\u000b\u000e\u001a\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=x>&amp;</a>", R"("\u003ca href=x\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBB\xBF",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBB\xBF\""},
      // every byte that is not part of valid UTF-8 becomes one \ufffd
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xFE\xFF", R"("\ufffd\ufffd")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},                      // cut short at the end
      {"\xE2\x82x", R"("\ufffd\ufffdx")"},                    // cut short by an ASCII byte
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80<", R"("\ufffd\u003c")"},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(quote(text), quoted) << text;
  }
  std::string out = "x";
  appendQuoted(out, "<");
  EXPECT_EQ(out, R"(x"\u003c")");
}

TEST(JsonNumber, ShortestRoundTripForm) {
  // Nonzero magnitudes from 1e-6 up to but not including 1e21 are written as plain decimals;
  // outside that an exponent is used, without zero padding, as in 1.5e-7. Digits stop once they
  // identify the double, and zeros fill the rest: 12345678901234567890 comes out as
  // 12345678901234567000.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-1.0, "-1"},
      {1.5, "1.5"},
      {100.0, "100"},
      {0.1, "0.1"},
      {-2500.0, "-2500"},
      {1.0 / 3, "0.3333333333333333"},
      {123.456, "123.456"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {999999999999999900000.0, "999999999999999900000"},
      {1.5e21, "1.5e+21"},
      {1e-6, "0.000001"},
      {1.2e-6, "0.0000012"},
      {-1e-6, "-0.000001"},
      {1.5e-7, "1.5e-7"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {9007199254740993.0, "9007199254740992"},  // 2^53 + 1 is not a double
      {12345678901234567890.0, "12345678901234567000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
  };
  for (const auto& [value, text] : cases) {
    // 0.0 and -0.0 compare equal as doubles, so this comparison of texts is what tells their signs
    // apart.
    EXPECT_EQ(formatNumber(value), text) << text;
    // and it reads back as the same double
    EXPECT_EQ(nlohmann::json::parse(text).get<double>(), value) << text;
  }
  // JSON has no infinity or NaN. They stand outside the table because null does not read back as a
  // double.
  EXPECT_EQ(formatNumber(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(formatNumber(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(formatNumber(std::numeric_limits<double>::quiet_NaN()), "null");
}

TEST(JsonWriter, CompactForm) {
  Writer writer;
  // The value of "big" is 2^53 + 1 and goes through integer, because a double cannot hold it and
  // would give 9007199254740992.
  writer.beginObject()
      .member("name", "a<b")
      .member("command", std::vector<std::string>{"/bin/echo", "&"})
      .member("count", std::int64_t{-3})
      .key("ratio")
      .number(0.5)
      .key("big")
      .integer(9007199254740993)
      .key("flags")
      .beginArray()
      .boolean(true)
      .boolean(false)
      .null()
      .endArray()
      .key("empty")
      .beginObject()
      .endObject()
      .key("none")
      .beginArray()
      .endArray()
      .endObject();
  EXPECT_EQ(writer.str(),
            R"({"name":"a\u003cb","command":["/bin/echo","\u0026"],"count":-3,"ratio":0.5,)"
            R"("big":9007199254740993,"flags":[true,false,null],"empty":{},"none":[]})");
}

TEST(JsonWriter, IndentedForm) {
  // Each level of nesting adds two spaces, but empty arrays and objects stay on one line as [] and
  // {}.
  Writer writer(2);
  writer.beginObject()
      .member("name", "nightly")
      .member("command", std::vector<std::string>{"a", "b c"})
      .member("none", std::vector<std::string>{})
      .key("empty")
      .beginObject()
      .endObject()
      .key("nested")
      .beginObject()
      .member("list", std::vector<std::string>{"x"})
      .member("n", std::int64_t{1})
      .endObject()
      .endObject();
  EXPECT_EQ(writer.take(),
            "{\n"
            "  \"name\": \"nightly\",\n"
            "  \"command\": [\n"
            "    \"a\",\n"
            "    \"b c\"\n"
            "  ],\n"
            "  \"none\": [],\n"
            "  \"empty\": {},\n"
            "  \"nested\": {\n"
            "    \"list\": [\n"
            "      \"x\"\n"
            "    ],\n"
            "    \"n\": 1\n"
            "  }\n"
            "}");

  Writer list(2);
  list.beginArray().beginObject().endObject().beginArray().endArray().endArray();
  EXPECT_EQ(list.str(), "[\n  {},\n  []\n]");

  Writer empty(2);
  empty.beginObject().endObject();
  EXPECT_EQ(empty.str(), "{}");
}

TEST(JsonWriter, TreesSortKeysAtEveryDepthAndKeepIntegersWhole) {
  // Keys sort by byte value: Z (5A) comes before a (61), and é, whose first byte is C3, after z.
  // The long integer in "a" is above the signed 64-bit maximum and "d" is the signed minimum;
  // formatted as doubles, both would lose their last digits.
  const auto tree = nlohmann::json::parse(
      R"({"b":{"z":1,"Z":2,"é":3,"a":[{"y":2,"x":1}]},"a":12345678901234567890,"c":[3,1.0,null,"<"],)"
      R"("d":-9223372036854775808,"f":1.5e300})");
  EXPECT_EQ(encodeTree(tree),
            R"({"a":12345678901234567890,"b":{"Z":2,"a":[{"x":1,"y":2}],"z":1,"é":3},)"
            R"("c":[3,1,null,"\u003c"],"d":-9223372036854775808,"f":1.5e+300})");
  EXPECT_EQ(encodeTree(nlohmann::json::parse(R"({"k":{"m":[]},"e":{}})"), 2),
            "{\n  \"e\": {},\n  \"k\": {\n    \"m\": []\n  }\n}");
  // The root need not be an object or array; a lone scalar is written by the same rules.
  EXPECT_EQ(encodeTree(nlohmann::json("s")), R"("s")");
  EXPECT_EQ(encodeTree(nlohmann::json(true)), "true");
  EXPECT_EQ(encodeTree(nlohmann::json(nullptr)), "null");
  EXPECT_EQ(encodeTree(nlohmann::json(-7)), "-7");
}

}  // namespace
}  // namespace tockwell::json
