#include "base/json_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace tockwell::json {
namespace {

using namespace std::string_literals;

TEST(JsonDecode, AcceptsOneValueWithJsonWhiteSpaceAround) {
  for (const std::string& text :
       {"{}"s, " \t\r\n{\"a\":[1,\"x\"]} \t\r\n"s, "null"s, "\"\\u0000\""s, "[\"a\\u0000b\"]"s}) {
    EXPECT_TRUE(decodeTree(text)) << text;
    EXPECT_TRUE(decodeOrderedTree(text)) << text;
  }
}

TEST(JsonDecode, RefusesANulByteAnywhereAndAnyTrailingText) {
  const struct {
    std::string text;
    const char* error;  // empty: any parse error
  } cases[] = {
      // After a complete value the reader would stop at the NUL and ignore what follows.
      {"{\"pages\":[]}\0 {\"pages\": 5} trailing"s,
       "parse error at line 1, column 13: syntax error while parsing value - unexpected NUL byte; "
       "expected end of input"},
      {"{}\0"s,
       "parse error at line 1, column 3: syntax error while parsing value - unexpected "
       "NUL byte; expected end of input"},
      {"{}\n\n  \0}"s,
       "parse error at line 3, column 3: syntax error while parsing value - "
       "unexpected NUL byte; expected end of input"},
      {"1\0 2"s, nullptr},
      // Before or inside the value, and raw inside a string.
      {"\0{}"s, nullptr},
      {"[1,\0 2]"s, nullptr},
      {"{\"a\":\"x\0y\"}"s, nullptr},
      // Other trailing text, and no value at all.
      {"{} {}"s, nullptr},
      {"{}x"s, nullptr},
      {"{}\f"s, nullptr},
      {"{}\xc2\xa0"s, nullptr},
      {""s, nullptr},
      {"  "s, nullptr},
  };
  for (const auto& c : cases) {
    const Result<nlohmann::json> tree = decodeTree(c.text);
    const Result<nlohmann::ordered_json> ordered = decodeOrderedTree(c.text);
    ASSERT_FALSE(tree) << c.text;
    ASSERT_FALSE(ordered) << c.text;
    EXPECT_EQ(tree.error().text, ordered.error().text);
    EXPECT_NE(tree.error().text.rfind("parse error at line ", 0), std::string::npos)
        << tree.error().text;
    if (c.error != nullptr) {
      EXPECT_EQ(tree.error().text, c.error);
    }
  }
}

}  // namespace
}  // namespace tockwell::json
