// Duration texts such as "30m", "1h30m", "1.5h", "-2s" or "0".
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tockwell {

// Parses an optional sign, then one or more decimal numbers, each with an optional fraction and a
// unit: "ns", "us" (also with the micro sign U+00B5 or the Greek mu U+03BC), "ms", "s", "m" or "h".
// A bare "0" (optionally signed) is a duration too. Parts of a nanosecond are dropped. Returns
// nothing for any other text and for a sum outside the range of a signed 64-bit nanosecond count.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

}  // namespace tockwell
