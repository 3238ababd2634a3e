// Decoding JSON texts that come from outside (service answers, stored records) into generic trees.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tockwell::json {

// One JSON value with nothing but JSON white space (space, tab, line feed, carriage return) before
// or after it. A NUL byte anywhere is refused: no JSON text holds one, and the library's reader
// would take one outside a string for the end of the input and ignore whatever follows it. The
// error is the reader's description of the first fault, such as "parse error at line 1, column 3:
// syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal".
Result<nlohmann::json> decodeTree(std::string_view text);
Result<nlohmann::ordered_json> decodeOrderedTree(std::string_view text);

}  // namespace tockwell::json
