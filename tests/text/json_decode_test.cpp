/*
 * Pins how JSON text becomes an nlohmann tree: which texts are accepted, what type a scalar gets,
 * and the exact message when decoding fails. decodeTree fills the library's default json, which
 * sorts its keys, while decodeOrderedTree fills ordered_json, which keeps document order. Apart
 * from key order the two are held to the same behaviour, so several tests pass one text to both.
 * The last test passes a DecodeRules to decodeTree and sets the outcome beside that of the default
 * rules.
 */
#include "text/json_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/hostile_json.h"

namespace tockwell::json {
namespace {

using namespace std::string_literals;

constexpr std::size_t kMebibyte = 1048576;

TEST(JsonDecode, AcceptsOneValueWithJsonWhiteSpaceAround) {
  for (const std::string& text :
       {"{}"s, " \t\r\n{\"a\":[1,\"x\"]} \t\r\n"s, "null"s, "\"\\u0000\""s, "[\"a\\u0000b\"]"s,
        "\xEF\xBB\xBF{\"bom\":true}"s, "[[],{},[{}]]"s}) {
    EXPECT_TRUE(decodeTree(text)) << text;
    EXPECT_TRUE(decodeOrderedTree(text)) << text;
  }
}

TEST(JsonDecode, ReadsScalarsAsTheLibraryTypesThem) {
  const Result<nlohmann::ordered_json> tree = decodeOrderedTree(
      R"({"u": 7, "i": -7, "z": -0, "f": 1.5, "e": 1e2, "big": 18446744073709551615,)"
      R"( "over": 18446744073709551616, "low": -9223372036854775809, "tiny": 1e-400,)"
      R"( "s": "a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00", "t": true, "n": null})");
  ASSERT_TRUE(tree) << tree.error().text;
  const nlohmann::ordered_json& t = *tree;
  EXPECT_TRUE(t["u"].is_number_unsigned());
  EXPECT_EQ(t["u"].get<std::uint64_t>(), 7u);
  EXPECT_TRUE(t["i"].is_number_integer() && !t["i"].is_number_unsigned());
  EXPECT_EQ(t["i"].get<std::int64_t>(), -7);
  // The minus sign alone selects the signed type, so -0 is the signed integer 0 and its sign is
  // lost unless numbers are read as doubles.
  EXPECT_TRUE(t["z"].is_number_integer() && !t["z"].is_number_unsigned());
  EXPECT_TRUE(t["f"].is_number_float());
  EXPECT_TRUE(t["e"].is_number_float());
  // This is 2^64 - 1, the largest unsigned 64-bit value. One more no longer fits, so "over"
  // becomes a double, which holds 2^64 exactly; "low" is one below the signed 64-bit minimum and
  // becomes a double likewise.
  EXPECT_EQ(t["big"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(t["over"].is_number_float());
  EXPECT_EQ(t["over"].get<double>(), 18446744073709551616.0);
  EXPECT_TRUE(t["low"].is_number_float());
  // 1e-400 lies below the smallest positive double and underflows to zero rather than failing.
  EXPECT_EQ(t["tiny"].get<double>(), 0.0);
  EXPECT_EQ(t["s"], "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(t["t"], true);
  EXPECT_TRUE(t["n"].is_null());
}

TEST(JsonDecode, TheLastOfRepeatedKeysWins) {
  std::string many = "{";
  for (int i = 0; i < 40; ++i)
    many += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  many += R"("k3": "again", "k39": "last"})";
  for (const std::string& text : {R"({"a": 1, "b": 2, "a": 3})"s, many}) {
    const Result<nlohmann::json> tree = decodeTree(text);
    const Result<nlohmann::ordered_json> ordered = decodeOrderedTree(text);
    ASSERT_TRUE(tree && ordered) << text;
    // Dumping the ordered tree and parsing it into a sorted one removes the difference in key
    // order, so the comparison is about the members and which duplicate won.
    EXPECT_EQ(nlohmann::json::parse(ordered->dump()), *tree);
  }
  const Result<nlohmann::ordered_json> ordered = decodeOrderedTree(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(ordered->dump(), R"({"a":3,"b":2})");  // the key stays where it first stood
  const Result<nlohmann::ordered_json> large = decodeOrderedTree(many);
  EXPECT_EQ(large->size(), 40u);
  EXPECT_EQ((*large)["k3"], "again");
  EXPECT_EQ((*large)["k39"], "last");
  EXPECT_EQ(large->begin().key(), "k0");
}

// Any depth decodes, inside a member and at the top, and the tree goes away again; nothing on the
// way recurses.
TEST(JsonDecode, NestingOfAnyDepth) {
  const std::vector<testing::HostileValue> values = testing::hostileValues(kMebibyte);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(values[i].name);
    // The "pages" member after the nested value shows that the decoder climbs back to the outer
    // object and goes on reading there.
    const Result<nlohmann::ordered_json> ordered =
        decodeOrderedTree(R"({"x": )" + values[i].json + R"(, "pages": []})");
    ASSERT_TRUE(ordered) << ordered.error().text;
    EXPECT_TRUE(ordered->at("pages").is_array());
    const Result<nlohmann::json> tree = decodeTree(values[i].json);
    ASSERT_TRUE(tree) << tree.error().text;
  }
  // As deep as the largest text the client reads can nest.
  const std::string deepest = testing::nestedArrays(kMebibyte / 2);
  EXPECT_TRUE(decodeOrderedTree(deepest));
  // The nested text is 524288 opening and as many closing brackets, 1048576 characters, so one
  // extra bracket stands at column 1048577. Without its last bracket the text ends after 1048575
  // characters, and the error points one past that.
  EXPECT_EQ(decodeTree(deepest + "]").error().text,
            "expected the end of the JSON text at line 1, column 1048577");
  EXPECT_EQ(decodeOrderedTree(deepest.substr(0, deepest.size() - 1)).error().text,
            "expected ',' or ']' at line 1, column 1048576");
}

// A number beyond the range of a double is an infinity of its sign, which the readers of records
// refuse where they read it and never see where they do not.
TEST(JsonDecode, NumbersBeyondTheRangeOfADouble) {
  for (const std::string& number : testing::hugeNumbers()) {
    const Result<nlohmann::ordered_json> tree = decodeOrderedTree(R"({"x": )" + number + "}");
    ASSERT_TRUE(tree) << number << ": " << tree.error().text;
    const nlohmann::ordered_json& x = (*tree)["x"];
    ASSERT_TRUE(x.is_number_float()) << number;
    EXPECT_TRUE(std::isinf(x.get<double>())) << number;
    EXPECT_EQ(std::signbit(x.get<double>()), number[0] == '-') << number;
  }
}

TEST(JsonDecode, ErrorsNameWhatWasExpectedAndWhere) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      // After a complete value the library's reader would stop at a NUL and ignore what follows.
      {"{\"pages\":[]}\0 {\"pages\": 5} trailing"s,
       "expected the end of the JSON text at line 1, column 13"},
      {"{}\0"s, "expected the end of the JSON text at line 1, column 3"},
      {"{}\n\n  \0}"s, "expected the end of the JSON text at line 3, column 3"},
      {"1\0 2"s, "expected the end of the JSON text at line 1, column 2"},
      {"\0{}"s, "expected a JSON value at line 1, column 1"},
      {"[1,\0 2]"s, "expected a JSON value at line 1, column 4"},
      {"{\"a\":\"x\0y\"}"s, "expected a control character to be escaped at line 1, column 8"},
      {"{} {}"s, "expected the end of the JSON text at line 1, column 4"},
      {"{}x"s, "expected the end of the JSON text at line 1, column 3"},
      {"{}\f"s, "expected the end of the JSON text at line 1, column 3"},
      {"{}\xc2\xa0"s, "expected the end of the JSON text at line 1, column 3"},
      {""s, "expected a JSON value at line 1, column 1"},
      {"  "s, "expected a JSON value at line 1, column 3"},
      {"\xEF\xBB{}"s, "expected a JSON value at line 1, column 1"},
      {"tru"s, "expected a JSON value at line 1, column 1"},
      {"[1 2]"s, "expected ',' or ']' at line 1, column 4"},
      {"[1,]"s, "expected a JSON value at line 1, column 4"},
      {"{\"a\" 1}"s, "expected ':' at line 1, column 6"},
      {"{\"a\":1,}"s, "expected a member name in double quotes at line 1, column 8"},
      {"{1:2}"s, "expected a member name in double quotes at line 1, column 2"},
      {"{\"a\":1"s, "expected ',' or '}' at line 1, column 7"},
      {"\"open"s, "expected '\"' to end the string at line 1, column 6"},
      {"\"\\x\""s, "expected an escape sequence at line 1, column 3"},
      {"\"\\u12G4\""s, "expected four hexadecimal digits at line 1, column 4"},
      {"\"\\ud800\""s, "expected a surrogate pair at line 1, column 8"},
      {"\"\\ud800\\u0041\""s, "expected a surrogate pair at line 1, column 14"},
      {"\"\\udc00\""s, "expected a surrogate pair at line 1, column 8"},
      {"\"\xff\""s, "expected UTF-8 text at line 1, column 2"},
      {"\"\xed\xa0\x80\""s, "expected UTF-8 text at line 1, column 2"},
      {"-"s, "expected a digit at line 1, column 2"},
      {"01"s, "expected the end of the JSON text at line 1, column 2"},
      {"1."s, "expected a digit at line 1, column 3"},
      {"1e+"s, "expected a digit at line 1, column 4"},
      {"+1"s, "expected a JSON value at line 1, column 1"},
      {"NaN"s, "expected a JSON value at line 1, column 1"},
      {"{\n  \"a\": [1,\n  2,,\n]}"s, "expected a JSON value at line 3, column 5"},
  };
  for (const auto& c : cases) {
    const Result<nlohmann::json> tree = decodeTree(c.text);
    const Result<nlohmann::ordered_json> ordered = decodeOrderedTree(c.text);
    ASSERT_FALSE(tree) << c.text;
    ASSERT_FALSE(ordered) << c.text;
    EXPECT_EQ(tree.error().text, c.error) << c.text;
    EXPECT_EQ(ordered.error().text, c.error) << c.text;
  }
}

// The rules a reader may change, each against the default.
TEST(DecodeTree, RulesOfTheEventMessages) {
  // loneSurrogates replaces an unpaired half with U+FFFD and keeps what follows, numbersAsDoubles
  // turns 7 into 7.0, and finiteNumbers refuses 1e400 but not 1e-400, whose value is the finite
  // 0.0.
  DecodeRules note;
  note.byteOrderMark = false;
  note.loneSurrogates = true;
  note.numbersAsDoubles = true;
  note.finiteNumbers = true;
  // Some literals are split because a hex escape takes in all the hex digits that follow: "\xBF1"
  // would be read as a single escape.
  const struct {
    std::string text;
    std::string byDefault;  // the tree dumped, or "error"
    std::string byNote;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "1",
       "1", "error"},
      {R"("\ud800")", "error", "\"\xEF\xBF\xBD\""},
      {R"("\ud800\u0041")", "error",
       "\"\xEF\xBF\xBD"
       "A\""},
      {R"("\udc00\ud83d\ude00")", "error", "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
      {"12345678901234567890", "12345678901234567890", "1.2345678901234567e+19"},
      {"-0", "0", "-0.0"},
      {"7", "7", "7.0"},
      {"1e400", "null", "error"},  // infinity, which dump shows as null
      {"[1e-400]", "[0.0]", "[0.0]"},
  };
  for (const auto& c : cases) {
    // Failures collapse to one word, as their texts are checked in the test above. dump writes
    // doubles with a decimal point or an exponent, which is how 7 and 7.0 are told apart.
    const auto shown = [](const Result<nlohmann::json>& tree) {
      return tree ? tree->dump() : std::string("error");
    };
    EXPECT_EQ(shown(decodeTree(c.text)), c.byDefault) << c.text;
    EXPECT_EQ(shown(decodeTree(c.text, note)), c.byNote) << c.text;
  }
}

}  // namespace
}  // namespace tockwell::json
