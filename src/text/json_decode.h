// Decoding JSON texts that come from outside (service answers, stored records) into generic trees.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace tockwell::json {

// One JSON value with nothing but JSON white space (space, tab, line feed, carriage return) before
// or after it, optionally after a UTF-8 byte order mark. Strings must be UTF-8 and escaped
// surrogates must pair up; a NUL byte outside an escape is refused like any other stray byte.
//
// The trees are what the callers read records from, so the text's shape alone never decides
// whether it decodes:
// - nesting of any depth is read with a heap-allocated stack, never by recursion;
// - a number beyond the range of a double reads as an infinity of its sign, so a member nobody
//   reads may hold one, while a reader that wants a string, an integer or a flag refuses it; a
//   magnitude too small for a double reads as zero of its sign;
// - a whole number without fraction or exponent is an unsigned integer when not negative and a
//   signed one when negative, as long as it fits 64 bits, and a floating-point number otherwise;
// - of repeated object keys the last value wins; the ordered tree keeps the key where it first
//   appeared.
//
// The error names what was expected where the text went wrong, such as "expected ',' or '}' at
// line 2, column 7" (lines counted by line feeds, columns in bytes, both from one).
//
// A reader with rules of its own (the event messages) changes some of the above.
struct DecodeRules {
  bool byteOrderMark = true;      // a UTF-8 byte order mark may open the text
  bool loneSurrogates = false;    // an escaped surrogate outside a pair reads as U+FFFD
  bool numbersAsDoubles = false;  // every number is the double nearest to it, whole ones too
  bool finiteNumbers = false;     // a number beyond the range of a double is refused
};

Result<nlohmann::json> decodeTree(std::string_view text, const DecodeRules& rules = {});
Result<nlohmann::ordered_json> decodeOrderedTree(std::string_view text,
                                                 const DecodeRules& rules = {});

}  // namespace tockwell::json
