// The value of a JSON number text as a double, for the JSON readers.
#pragma once

#include <string_view>

namespace tockwell::json {

// The double nearest to number, a text already known to match the JSON number grammar. A magnitude
// too small for a double reads as zero of the number's sign, one too large as infinity of its sign.
double nearestDouble(std::string_view number);

}  // namespace tockwell::json
