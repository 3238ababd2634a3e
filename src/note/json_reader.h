// A strict reader of one JSON document into a generic tree, shaped for event messages: every number
// becomes a double, a repeated object key keeps its last value, and an escaped surrogate that is
// not part of a valid pair becomes U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tockwell::heartbeat {

// Containers nested deeper than this are refused, so hostile input cannot exhaust the stack. No
// message within the 4096-byte limit can nest deeper (each level costs at least two bytes), so the
// cap never decides whether a message is accepted.
inline constexpr std::size_t kMaxJsonDepth = 2048;

// One JSON value with optional surrounding white space (space, tab, line feed, carriage return).
// Empty when the text is not exactly that, holds a syntax error, nests too deep, or has a number
// whose magnitude is too large for a double. A number too small for one reads as zero.
std::optional<nlohmann::json> readJson(std::string_view text);

}  // namespace tockwell::heartbeat
