// Decoding records (stored job records, service answers) from decoded JSON objects through one
// table of fields: each field takes the members that name its key (keyNames) in document order,
// so of two members for one field the later wins, null leaves a field as it was, and any member of
// the wrong type spoils the record.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace tockwell::json {

using Record = nlohmann::ordered_json;

// How one member's value goes into its field; fails with what was expected ("expected a
// string").
using FieldDecoder = std::function<Status(const Record&)>;

struct Field {
  std::string_view key;
  FieldDecoder decode;
};

// A field that failed: its key and the decoder's text.
struct FieldError {
  std::string key;
  std::string text;
};

// Applies the table to an object; null is an empty record, anything else but an object fails with
// an empty key and "expected an object".
Result<void, FieldError> decodeFields(const Record& object, std::initializer_list<Field> fields);

// The one check of a 64-bit integer: a whole number that fits, signed or not.
std::optional<std::int64_t> int64Of(const Record& value);

Field textField(std::string_view key, std::string& into);
Field flagField(std::string_view key, bool& into);
Field integerField(std::string_view key, std::int64_t& into);
// A list of texts, replaced as a whole; null empties it, and a null element is an empty text.
Field wordsField(std::string_view key, std::vector<std::string>& into);

}  // namespace tockwell::json
