// RFC 3339 date-times, kept with the offset they were written with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tockwell {

// A point in time and the UTC offset it was received with. The default value is the zero time,
// 0001-01-01T00:00:00Z, which stands for a time never set.
struct Time {
  std::int64_t unixSeconds = -62135596800;  // seconds since 1970-01-01T00:00:00Z
  std::int32_t nanos = 0;                   // 0 to 999,999,999
  std::int32_t offsetSeconds = 0;           // east of UTC

  friend bool operator==(const Time&, const Time&) = default;
};

// Parses full-date "T" full-time: four-digit year, month, day, hours 00-23, minutes, seconds
// 00-59, an optional fraction of one or more digits (digits past nanoseconds are dropped), and
// "Z" or an offset +hh:mm / -hh:mm. "T" and "Z" may be lower case. Through its offset the instant
// may fall in year -1 or 10000 in UTC (0000-01-01T00:00:00+01:00, 9999-12-31T23:59:59-05:00).
std::optional<Time> parseRfc3339(std::string_view text);

// The time in its own offset, with fractional seconds only as far as needed and a zero offset as
// "Z": 2024-05-01T12:00:00.5+02:00, 2024-05-01T10:00:00Z.
std::string formatRfc3339(const Time& time);

// The same instant in UTC, without fractional seconds: 2024-05-01T10:00:00Z. An instant whose UTC
// year has no four-digit form keeps its own offset instead, still without fractional seconds
// (9999-12-31T23:59:59-05:00), so the text is always a valid RFC 3339 date-time of that instant.
std::string formatRfc3339UtcSeconds(const Time& time);

// The same instant with a zero offset.
Time toUtc(const Time& time);

}  // namespace tockwell
