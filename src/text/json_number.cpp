#include "text/json_number.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace tockwell::json {
namespace {

// Whether the number has a magnitude below 1, which tells a result too small for a double from one
// too large.
bool isBelowOne(std::string_view number) {
  if (!number.empty() && number[0] == '-') number.remove_prefix(1);
  const std::size_t exponentAt = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, exponentAt);

  // Decimal power of the first significant digit of the mantissa.
  long power = 0;
  const std::size_t point = mantissa.find('.');
  const std::size_t integerDigits = point == std::string_view::npos ? mantissa.size() : point;
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return true;  // zero
  if (first < integerDigits) {
    power = static_cast<long>(integerDigits - first) - 1;
  } else {
    power = -static_cast<long>(first - integerDigits);
  }

  long exponent = 0;
  if (exponentAt != std::string_view::npos) {
    std::string_view digits = number.substr(exponentAt + 1);
    const bool negative = digits[0] == '-';
    if (digits[0] == '-' || digits[0] == '+') digits.remove_prefix(1);
    for (char c : digits) {
      exponent = std::min(exponent * 10 + (c - '0'), 100000L);  // saturates far beyond the range
    }
    if (negative) exponent = -exponent;
  }
  return power + exponent < 0;
}

}  // namespace

double nearestDouble(std::string_view number) {
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc::result_out_of_range) return value;
  const bool negative = number[0] == '-';
  if (isBelowOne(number)) return negative ? -0.0 : 0.0;
  const double infinity = std::numeric_limits<double>::infinity();
  return negative ? -infinity : infinity;
}

}  // namespace tockwell::json
