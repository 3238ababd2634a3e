/*
 * Pins the texts parseDuration accepts, the nanosecond count each one yields, and the texts it
 * refuses with an empty optional. The two tests meet at the limits of a 64-bit count: the largest
 * and smallest values parse, and their neighbours one step beyond are refused.
 */
#include "text/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tockwell {
namespace {

using std::chrono::nanoseconds;

// After an optional sign come numbers with units, whose values add up: 1h30m is 3600 s + 1800 s =
// 5400 s. A unit may repeat.
TEST(ParseDuration, AcceptsTheGrammar) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  const struct {
    const char* text;
    // What is finer than a nanosecond is cut, not rounded: 0.123456789012345678m is 7407407340.74
    // ns and gives 7407407340.
    std::int64_t nanos;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"30m", 30 * 60 * kSecond},
      {"90s", 90 * kSecond},
      {"1h30m", 90 * 60 * kSecond},
      {"1.5h", 90 * 60 * kSecond},
      {"24h", 24 * 3600 * kSecond},
      {"1440m", 24 * 3600 * kSecond},
      {"-2s", -2 * kSecond},
      {"+2s", 2 * kSecond},
      {".5s", kSecond / 2},
      {"5.s", 5 * kSecond},
      {"90.5s", 90 * kSecond + kSecond / 2},
      {"1ns", 1},
      {"1us", 1'000},
      {"1\u00b5s", 1'000},
      {"1\u03bcs", 1'000},
      {"1ms", 1'000'000},
      {"1h1m1s1ms1us1ns", 3661 * kSecond + 1'001'001},
      {"1s1s", 2 * kSecond},
      {"0.000000001s", 1},
      {"0.0000000019s", 1},  // below a nanosecond is dropped
      {"1.00000000000000000000000001h", 3600 * kSecond},
      // Long fractions of large units: their product with the unit exceeds 64 bits.
      {"0.999999999999999999h", 3'599'999'999'999},
      {"0.123456789012345678m", 7'407'407'340},
      {"9223372036854775807ns", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<std::int64_t>::min()},
      {"2562047h47m16.854775807s", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    const auto parsed = parseDuration(c.text);
    // Ends the test on a refusal, since the next line dereferences the optional.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->count(), c.nanos) << c.text;
  }
}

// Only a single 0 may stand without a unit, so 00 and 1 are refused. Case counts, and white space
// is not skipped.
TEST(ParseDuration, RefusesOtherTexts) {
  for (const char* text : {
           "",
           "+",
           "-",
           "00",
           "1",
           "s",
           ".s",
           ".",
           "1.5",
           "1s2",
           "1x",
           "1S",
           "1H",
           "1sec",
           "1 s",
           " 1s",
           "1s ",
           "--1s",
           "+-1s",
           "1e3s",
           "1,5s",
           "1\u00b5",
           "1d",
           "9223372036854775808ns",     // one past the largest count
           "-9223372036854775809ns",    // one past the smallest
           "2562048h",                  // overflows in the unit multiplication
           "9223372036854775807ns1ns",  // overflows in the sum
           "99999999999999999999s",     // overflows in the number itself
       }) {
    EXPECT_FALSE(parseDuration(text).has_value()) << "'" << text << "'";
  }
}

}  // namespace
}  // namespace tockwell
