/*
 * Converts between RFC 3339 text and a Time, which holds the instant in UTC seconds beside its
 * offset. Parsing reads fixed columns, checks the calendar date and subtracts the offset.
 * Formatting adds the offset back in formatCivil and splits the local seconds into a day and a
 * time of day; the public formatters differ in whether they ask for a fraction and for UTC.
 */
#include "text/rfc3339.h"

#include <chrono>
#include <cstdio>

namespace tockwell {
namespace {

using namespace std::chrono;

constexpr std::int64_t kSecondsPerDay = 86400;

// Reads exactly count decimal digits at text[pos].
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  // A text that ends too soon yields nothing, so parseRfc3339 can ask for fixed columns without
  // checking the length first.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::int64_t daysSinceEpoch(const year_month_day& date) {
  return sys_days(date).time_since_epoch().count();
}

// Floor division, so that times before 1970 land on the right day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  // C++ division truncates toward zero, so -1 / 86400 is 0. The correction makes it -1, which is
  // 1969-12-31 with second 86399 of the day.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

std::string formatCivil(const Time& time, bool fraction, bool utc) {
  const std::int64_t offset = utc ? 0 : time.offsetSeconds;
  const std::int64_t local = time.unixSeconds + offset;
  const std::int64_t days = floorDiv(local, kSecondsPerDay);
  const std::int64_t secondOfDay = local - days * kSecondsPerDay;
  const year_month_day date{sys_days{std::chrono::days{days}}};

  char buf[64];
  int n =
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                    static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                    static_cast<int>(secondOfDay % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (fraction && time.nanos != 0) {
    // Half a second prints as .500000000 and is cut to .5. Since nanos is not zero here, the
    // trimming stops at a digit before it reaches the point.
    n = std::snprintf(buf, sizeof buf, ".%09d", static_cast<int>(time.nanos));
    std::string frac(buf, static_cast<std::size_t>(n));
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (offset == 0) {
    out += 'Z';
  } else {
    // The sign is written apart from the digits: -19800 gives '-' and then 05:30.
    const std::int64_t magnitude = offset < 0 ? -offset : offset;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+',
                      static_cast<int>(magnitude / 3600), static_cast<int>(magnitude / 60 % 60));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::optional<Time> parseRfc3339(std::string_view text) {
  // 2006-01-02T15:04:05
  const auto yearValue = digits(text, 0, 4);
  const auto monthValue = digits(text, 5, 2);
  const auto dayValue = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  // Once the seconds have been read the text has at least 19 characters, so the separator checks
  // below stay within it.
  if (!yearValue || !monthValue || !dayValue || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const year_month_day date{year{*yearValue}, month{static_cast<unsigned>(*monthValue)},
                            day{static_cast<unsigned>(*dayValue)}};
  // ok() refuses days the month does not have, such as February 30, or February 29 outside a leap
  // year.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // What the next digit is worth in nanoseconds. After nine digits it reaches 0, so later digits
    // are consumed but add nothing.
    int scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  std::int32_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else {
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
    const auto offsetHours = digits(text, pos + 1, 2);
    const auto offsetMinutes = digits(text, pos + 4, 2);
    // Having offsetMinutes proves the text reaches pos + 5, so text[pos + 3] may be read.
    if (!offsetHours || !offsetMinutes || text[pos + 3] != ':' || *offsetHours > 23 ||
        *offsetMinutes > 59) {
      return std::nullopt;
    }
    offset = (*offsetHours * 3600 + *offsetMinutes * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  }
  // Anything left after the offset makes the whole text invalid.
  if (pos != text.size()) return std::nullopt;

  Time time;
  const std::int64_t secondOfDay =
      std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60 + *second;
  // Local time is ahead of UTC east of it, so the offset is subtracted: 12:00 at +02:00 is 10:00
  // UTC.
  time.unixSeconds = daysSinceEpoch(date) * kSecondsPerDay + secondOfDay - offset;
  time.nanos = nanos;
  time.offsetSeconds = offset;
  return time;
}

std::string formatRfc3339(const Time& time) {
  return formatCivil(time, true, false);
}

std::string formatRfc3339UtcSeconds(const Time& time) {
  const std::int64_t first = daysSinceEpoch(year{0} / January / 1) * kSecondsPerDay;
  const std::int64_t last =
      daysSinceEpoch(year{9999} / December / 31) * kSecondsPerDay + kSecondsPerDay - 1;
  // Outside this span the time's own offset is kept. For a parsed time that brings back the
  // four-digit local year it was read with.
  const bool fourDigitUtcYear = time.unixSeconds >= first && time.unixSeconds <= last;
  return formatCivil(time, false, fourDigitUtcYear);
}

Time toUtc(const Time& time) {
  // unixSeconds already counts in UTC, so only the offset changes.
  Time utc = time;
  utc.offsetSeconds = 0;
  return utc;
}

}  // namespace tockwell
