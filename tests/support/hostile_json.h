// JSON values that a reader of records ignores but that break a careless decoder: nesting far
// deeper than any stack takes by recursion, and numbers beyond the range of a double.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace tockwell::testing {

struct HostileValue {
  std::string name;
  std::string json;
};

inline std::string nestedArrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

inline std::string nestedObjects(std::size_t depth) {
  std::string text;
  text.reserve(depth * 5 + 2);
  for (std::size_t i = 0; i < depth; ++i) text += "{\"\":";
  return text + "{}" + std::string(depth, '}');
}

// Arrays and objects by turns, with a sibling before each inner level.
inline std::string mixedNesting(std::size_t depth) {
  std::string open;
  std::string close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "[1," : "{\"k\":";
    close += i % 2 == 0 ? ']' : '}';
  }
  return open + "null" + std::string(close.rbegin(), close.rend());
}

inline const std::vector<std::string>& hugeNumbers() {
  static const std::vector<std::string> numbers = {"1e400",
                                                   "-1e400",
                                                   "1.8e308",
                                                   "1E+999",
                                                   "-0.5e99999999999999999999",
                                                   "1" + std::string(400, '0')};
  return numbers;
}

// The deep values at the depths that crashed the client (100,000 arrays, 175,000 objects), or as
// deep as a text of at most budget bytes takes, then the huge numbers.
inline std::vector<HostileValue> hostileValues(std::size_t budget) {
  const auto depth = [budget](std::size_t wanted, std::size_t bytesPerLevel) {
    return std::min(wanted, (budget - 64) / bytesPerLevel);
  };
  std::vector<HostileValue> values = {
      {"nested arrays", nestedArrays(depth(100000, 2))},
      {"nested objects", nestedObjects(depth(175000, 5))},
      {"mixed nesting", mixedNesting(depth(100000, 5))},
  };
  for (const std::string& number : hugeNumbers()) values.push_back({number, number});
  return values;
}

}  // namespace tockwell::testing
