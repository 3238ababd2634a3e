/*
 * Decodes the text through json::decodeTree under the rules set here; a failed decode drops its
 * error and comes back as an empty optional.
 */
#include "note/json_reader.h"

#include "text/json_decode.h"

namespace tockwell::heartbeat {

std::optional<nlohmann::json> readJson(std::string_view text) {
  json::DecodeRules rules;
  rules.byteOrderMark = false;
  rules.loneSurrogates = true;
  rules.numbersAsDoubles = true;
  rules.finiteNumbers = true;
  Result<nlohmann::json> tree = json::decodeTree(text, rules);
  if (!tree) return std::nullopt;
  return std::move(tree).value();
}

}  // namespace tockwell::heartbeat
