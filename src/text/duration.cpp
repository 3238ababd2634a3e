#include "text/duration.h"

#include <cstdint>
#include <limits>
#include <numeric>

namespace tockwell {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};

constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},  // Greek small letter mu
    {"ms", 1'000'000},
    {"s", kNanosPerSecond},
    {"m", 60 * kNanosPerSecond},
    {"h", 3600 * kNanosPerSecond},
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// fraction * unit / scale rounded down, for fraction < scale, without a 128-bit type (32-bit
// targets have none). Both are first divided by their greatest common divisor; what remains of
// the product then fits in 64 bits for every unit and every scale up to 10^18.
std::uint64_t scaledFraction(std::uint64_t fraction, std::uint64_t unit, std::uint64_t scale) {
  const std::uint64_t common = std::gcd(unit, scale);
  return fraction * (unit / common) / (scale / common);
}

}  // namespace

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return std::chrono::nanoseconds{0};
  if (text.empty()) return std::nullopt;

  // The magnitude may reach 2^63 only for a negative sum.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t total = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Whole part.
    std::uint64_t whole = 0;
    bool wholeDigits = false;
    while (pos < text.size() && isDigit(text[pos])) {
      const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
      if (whole > (limit - digit) / 10) return std::nullopt;
      whole = whole * 10 + digit;
      wholeDigits = true;
      ++pos;
    }
    // Fraction: digits past what can still change a nanosecond are read and dropped.
    std::uint64_t fraction = 0;
    std::uint64_t scale = 1;
    bool fractionDigits = false;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      while (pos < text.size() && isDigit(text[pos])) {
        if (scale <= 100'000'000'000'000'000ULL) {
          fraction = fraction * 10 + static_cast<std::uint64_t>(text[pos] - '0');
          scale *= 10;
        }
        fractionDigits = true;
        ++pos;
      }
    }
    if (!wholeDigits && !fractionDigits) return std::nullopt;

    // Unit: everything up to the next number.
    const std::size_t unitStart = pos;
    while (pos < text.size() && text[pos] != '.' && !isDigit(text[pos])) ++pos;
    const std::string_view unitName = text.substr(unitStart, pos - unitStart);
    std::uint64_t unit = 0;
    for (const Unit& candidate : kUnits) {
      if (candidate.name == unitName) unit = candidate.nanos;
    }
    if (unit == 0) return std::nullopt;

    std::uint64_t part = 0;
    if (__builtin_mul_overflow(whole, unit, &part) ||
        __builtin_add_overflow(part, scaledFraction(fraction, unit, scale), &part) ||
        part > limit - total) {
      return std::nullopt;
    }
    total += part;
  }

  if (negative) {
    // -2^63 has no positive counterpart; build it from its two's complement.
    return std::chrono::nanoseconds{static_cast<std::int64_t>(0 - total)};
  }
  return std::chrono::nanoseconds{static_cast<std::int64_t>(total)};
}

}  // namespace tockwell
