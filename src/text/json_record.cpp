/*
 * Moves the members of a decoded JSON object into the caller's variables. The builder functions
 * each pair a key with a decoder that holds its target by reference, so the targets must outlive
 * the table. decodeFields walks the table in order, runs each decoder over the members that
 * membersNamed finds, and stops at the first failure. Targets filled before that failure keep
 * their new values, and members that no field names are ignored.
 */
#include "text/json_record.h"

#include <limits>

#include "text/json_member.h"

namespace tockwell::json {

Result<void, FieldError> decodeFields(const Record& object, std::initializer_list<Field> fields) {
  if (object.is_null()) return {};
  if (!object.is_object()) return FieldError{"", "expected an object"};
  for (const Field& field : fields) {
    for (const Record* value : membersNamed(object, field.key)) {
      if (Status decoded = field.decode(*value); !decoded) {
        // Reports the key as the table spells it, which may differ in case from the member that
        // failed.
        return FieldError{std::string(field.key), decoded.error().text};
      }
    }
  }
  return {};
}

std::optional<std::int64_t> int64Of(const Record& value) {
  // Numbers with a fraction or an exponent, and integers past 64 bits, arrive as floats.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  // The nlohmann parser stores non-negative integers as unsigned, so a plain 5 is handled here and
  // not above. Comparing as unsigned lets 9223372036854775807 through and turns
  // 9223372036854775808 into nullopt rather than a negative number.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return std::nullopt;
}

Field textField(std::string_view key, std::string& into) {
  return {key, [&into](const Record& value) -> Status {
            if (value.is_null()) return {};
            if (!value.is_string()) return Error{"expected a string"};
            into = value.get<std::string>();
            return {};
          }};
}

Field flagField(std::string_view key, bool& into) {
  return {key, [&into](const Record& value) -> Status {
            if (value.is_null()) return {};
            if (!value.is_boolean()) return Error{"expected a boolean"};
            into = value.get<bool>();
            return {};
          }};
}

Field integerField(std::string_view key, std::int64_t& into) {
  return {key, [&into](const Record& value) -> Status {
            if (value.is_null()) return {};
            const std::optional<std::int64_t> number = int64Of(value);
            if (!number) return Error{"expected a 64-bit integer"};
            into = *number;
            return {};
          }};
}

Field wordsField(std::string_view key, std::vector<std::string>& into) {
  return {key, [&into](const Record& value) -> Status {
            if (value.is_null()) {
              into.clear();
              return {};
            }
            if (!value.is_array()) return Error{"expected a list of strings"};
            // Collected aside so that a bad element leaves the target as it was: when ["a", 3]
            // fails, into still holds its former words.
            std::vector<std::string> words;
            for (const Record& element : value) {
              if (element.is_null()) {
                words.emplace_back();
              } else if (element.is_string()) {
                words.push_back(element.get<std::string>());
              } else {
                return Error{"expected a list of strings"};
              }
            }
            into = std::move(words);
            return {};
          }};
}

}  // namespace tockwell::json
