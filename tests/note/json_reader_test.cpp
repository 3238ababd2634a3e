#include "note/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tockwell::heartbeat {
namespace {

TEST(ReadJson, RefusesWhatIsNotExactlyOneValue) {
  const std::vector<std::string> cases = {
      "",        " ",        "tru",   "nul",     "True",      "+1",          ".5",
      "1.",      "1.e3",     "1e",    "1e+",     "-",         "--1",         "01",
      "0x10",    "Infinity", "[1 2]", "[,]",     "[1,]",      "{\"a\" 1}",   "{\"a\":}",
      "{1:2}",   "{\"a\":1", "[",     "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "\"open",
      "\"a\" ,", "1 2",      "\f1",   "[1]]",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(readJson(text).has_value()) << text;
  }
}

TEST(ReadJson, NumbersAreDoubles) {
  struct Case {
    std::string text;
    double value;
  };
  const std::vector<Case> cases = {
      {"0", 0.0},
      {"-0", -0.0},
      {"42", 42.0},
      {"9007199254740993", 9007199254740992.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
      {"1e-400", 0.0},
      {"-1e-99999999999999999999", -0.0},
      {"0."
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000"
       "00000000000000000000000000000000000000000000000001",
       0.0},
  };
  for (const Case& c : cases) {
    const auto value = readJson(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    ASSERT_TRUE(value->is_number_float()) << c.text;
    const double got = value->get<double>();
    EXPECT_EQ(got, c.value) << c.text;
    EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.text;
  }
  for (const std::string tooLarge : {"1e309", "-1.8e308", "1e99999999999999999999",
                                     "100000000000000000000000000000000000000000000000000000000000"
                                     "0000000000000000000000000000000000000000000000000000000000000"
                                     "0000000000000000000000000000000000000000000000000000000000000"
                                     "0000000000000000000000000000000000000000000000000000000000000"
                                     "0000000000000000000000000000000000000000000000000000000000000"
                                     "0000000000"}) {
    EXPECT_FALSE(readJson(tooLarge).has_value()) << tooLarge;
  }
}

// Any depth is read without recursion (a message's 4096 bytes bound it in practice).
TEST(ReadJson, NestingOfAnyDepthIsReadWithoutRecursion) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(readJson(nested(100'000)).has_value());
  EXPECT_FALSE(readJson(std::string(1'000'000, '[')).has_value());
  std::string objects;
  for (std::size_t i = 0; i < 100'000; ++i) objects += "{\"a\":";
  EXPECT_TRUE(readJson(objects + "1" + std::string(100'000, '}')).has_value());
}

}  // namespace
}  // namespace tockwell::heartbeat
