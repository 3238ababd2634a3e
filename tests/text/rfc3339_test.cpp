#include "text/rfc3339.h"

#include <gtest/gtest.h>

namespace tockwell {
namespace {

TEST(Rfc3339, RoundTripsWithTheReceivedOffset) {
  const struct {
    const char* text;
    const char* formatted;  // in its own offset, fraction only as needed
    const char* utc;        // in UTC, whole seconds
  } cases[] = {
      {"2024-05-01T12:00:00+02:00", "2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01t10:00:00z", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00+00:00", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00-00:00", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00.500+02:00", "2024-05-01T10:00:00.5+02:00", "2024-05-01T08:00:00Z"},
      {"2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00.123456789Z", "2024-05-01T10:00:00.123456789Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00.1234567891Z", "2024-05-01T10:00:00.123456789Z", "2024-05-01T10:00:00Z"},
      // Crossing a day, a month, a year, and a leap day.
      {"2024-01-01T01:30:00+02:00", "2024-01-01T01:30:00+02:00", "2023-12-31T23:30:00Z"},
      {"2024-02-28T23:00:00-01:30", "2024-02-28T23:00:00-01:30", "2024-02-29T00:30:00Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"2000-02-29T00:00:00+23:59", "2000-02-29T00:00:00+23:59", "2000-02-28T00:01:00Z"},
      // The last and first instants whose UTC year has four digits.
      {"9999-12-31T18:59:59.9-05:00", "9999-12-31T18:59:59.9-05:00", "9999-12-31T23:59:59Z"},
      {"0000-01-01T01:00:00+01:00", "0000-01-01T01:00:00+01:00", "0000-01-01T00:00:00Z"},
      // Beyond them (UTC years 10000 and -1) the instant keeps its own offset.
      {"9999-12-31T19:00:00-05:00", "9999-12-31T19:00:00-05:00", "9999-12-31T19:00:00-05:00"},
      {"9999-12-31T23:59:59-05:00", "9999-12-31T23:59:59-05:00", "9999-12-31T23:59:59-05:00"},
      {"9999-12-31T23:59:59.999999999-23:59", "9999-12-31T23:59:59.999999999-23:59",
       "9999-12-31T23:59:59-23:59"},
      {"0000-01-01T00:59:59.5+01:00", "0000-01-01T00:59:59.5+01:00", "0000-01-01T00:59:59+01:00"},
      {"0000-01-01T00:00:00+23:59", "0000-01-01T00:00:00+23:59", "0000-01-01T00:00:00+23:59"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseRfc3339(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(formatRfc3339(*parsed), c.formatted) << c.text;
    EXPECT_EQ(formatRfc3339UtcSeconds(*parsed), c.utc) << c.text;
  }
}

TEST(Rfc3339, TheZeroTimeIsTheDefault) {
  EXPECT_EQ(formatRfc3339(Time{}), "0001-01-01T00:00:00Z");
  EXPECT_EQ(parseRfc3339("0001-01-01T00:00:00Z"), Time{});
  // The same instant written with another offset is not the never-set value.
  EXPECT_NE(parseRfc3339("0001-01-01T02:00:00+02:00"), Time{});
}

TEST(Rfc3339, RefusesOtherTexts) {
  for (const char* text : {
           "",
           "2024-05-01",
           "2024-05-01T10:00:00",              // no zone
           "2024-05-01 10:00:00Z",             // space for T
           "2024-05-01T10:00Z",                // no seconds
           "2024-5-01T10:00:00Z",              // one-digit month
           "24-05-01T10:00:00Z",               // two-digit year
           "+2024-05-01T10:00:00Z",            // signed year
           "2024-13-01T10:00:00Z",             // month 13
           "2024-00-01T10:00:00Z",             // month 0
           "2023-02-29T10:00:00Z",             // not a leap year
           "2024-04-31T10:00:00Z",             // April has 30 days
           "2024-05-01T24:00:00Z",             // hour 24
           "2024-05-01T10:60:00Z",             // minute 60
           "2024-05-01T10:00:60Z",             // leap second
           "2024-05-01T10:00:00.Z",            // empty fraction
           "2024-05-01T10:00:00,5Z",           // comma fraction
           "2024-05-01T10:00:00+0200",         // offset without colon
           "2024-05-01T10:00:00+02",           // offset without minutes
           "2024-05-01T10:00:00+24:00",        // offset hour 24
           "2024-05-01T10:00:00+02:60",        // offset minute 60
           "2024-05-01T10:00:00ZZ",            // trailing text
           "2024-05-01T10:00:00Z ",            // trailing space
           " 2024-05-01T10:00:00Z",            // leading space
           "2024-05-01T10:00:00UTC",           // zone name
           "2024-05-01T10:00:00\xef\xbc\xba",  // full-width Z
           "10000-01-01T00:00:00Z",            // five-digit year
           "-0001-12-31T00:00:00Z",            // negative year
       }) {
    EXPECT_FALSE(parseRfc3339(text).has_value()) << "'" << text << "'";
  }
}

}  // namespace
}  // namespace tockwell
