// Parsing of a content-type value: "type/subtype; attribute=value; ...", where values are tokens
// or quoted strings, and continued ("name*0", "name*1") or encoded ("name*=utf-8'en'%E2%82%AC")
// parameter values are put back together and decoded.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "result.h"

namespace tockwell::heartbeat {

struct ContentType {
  std::string mediaType;                      // "type/subtype", or "type" alone; lower case
  std::map<std::string, std::string> params;  // lower-case attribute -> decoded value
};

// Fails on a missing or malformed type, a malformed, repeated or incomplete parameter, an encoded
// value in a charset it cannot decode, and a value made only of white space. A trailing ";" is
// ignored, and so is white space around the tokens.
Result<ContentType> parseContentType(std::string_view text);

}  // namespace tockwell::heartbeat
