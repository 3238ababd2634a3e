// Event messages read as JSON by the text floor's decoder, with their own rules: every number
// becomes a double and must be within a double's range, a repeated object key keeps its last
// value, an escaped surrogate that is not part of a valid pair becomes U+FFFD, and no byte order
// mark opens the text.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tockwell::heartbeat {

// One JSON value with optional surrounding white space (space, tab, line feed, carriage return).
// Empty when the text is not exactly that, holds a syntax error, or has a number whose magnitude
// is too large for a double. A number too small for one reads as zero of its sign.
std::optional<nlohmann::json> readJson(std::string_view text);

}  // namespace tockwell::heartbeat
