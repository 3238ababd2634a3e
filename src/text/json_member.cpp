/*
 * Compares keys by walking both texts one code point at a time and folding each pair, then uses
 * that comparison to collect the values of an object's matching members.
 */
#include "text/json_member.h"

#include "text/utf8.h"

namespace tockwell::json {
namespace {

// Simple case folding as far as it can meet an ASCII key.
char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  if (c == 0x017F) return 's';
  if (c == 0x212A) return 'k';
  return c;
}

}  // namespace

bool keyNames(std::string_view memberKey, std::string_view recordKey) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < memberKey.size() && j < recordKey.size()) {
    const utf8::Decoded x = utf8::decodeAt(memberKey, i);
    const utf8::Decoded y = utf8::decodeAt(recordKey, j);
    if (!x.valid || !y.valid) {
      // Bytes that are not UTF-8 match only themselves.
      if (x.valid != y.valid || memberKey.substr(i, x.length) != recordKey.substr(j, y.length)) {
        return false;
      }
    } else if (fold(x.codePoint) != fold(y.codePoint)) {
      return false;
    }
    // The two sides may advance by different byte counts: the Kelvin sign takes three bytes where
    // the k it folds onto takes one.
    i += x.length;
    j += y.length;
  }
  // Both must be used up, or a key that is only a prefix of the other would match.
  return i == memberKey.size() && j == recordKey.size();
}

// The pointers lead into object, so they hold only while it lives unmodified.
std::vector<const nlohmann::ordered_json*> membersNamed(const nlohmann::ordered_json& object,
                                                        std::string_view recordKey) {
  std::vector<const nlohmann::ordered_json*> values;
  if (!object.is_object()) return values;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (keyNames(it.key(), recordKey)) values.push_back(&it.value());
  }
  return values;
}

}  // namespace tockwell::json
