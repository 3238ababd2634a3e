/*
 * Walks the NAME=value entries in order, to look one variable up or to copy the list without
 * certain ones; the list passed in stays unchanged.
 */
#include "system/env.h"

#include <algorithm>
#include <array>

namespace tockwell {
namespace {

// The closing = makes each match a whole name, so TOCKWELL_API_TOKEN= does not cover
// TOCKWELL_API_TOKEN_FILE=.
constexpr std::array<std::string_view, 5> kSecretPrefixes = {
    "TOCKWELL_HEARTBEAT_URL=", "TOCKWELL_HEARTBEAT_CONFIG=", "TOCKWELL_HEARTBEAT_PROTOCOL=",
    "TOCKWELL_API_TOKEN=", "TOCKWELL_API_TOKEN_FILE="};

}  // namespace

std::optional<std::string> lookupEnv(const EnvList& env, std::string_view name) {
  std::optional<std::string> found;
  for (const std::string& entry : env) {
    // The size test keeps the index of the = inside the entry; "A=" passes and gives an empty
    // value, not nothing.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      found = entry.substr(name.size() + 1);
    }
  }
  return found;
}

EnvList withoutClientSecrets(const EnvList& env) {
  EnvList kept;
  kept.reserve(env.size());
  for (const std::string& entry : env) {
    const bool secret =
        std::any_of(kSecretPrefixes.begin(), kSecretPrefixes.end(),
                    [&](std::string_view prefix) { return entry.starts_with(prefix); });
    if (!secret) kept.push_back(entry);
  }
  return kept;
}

}  // namespace tockwell
