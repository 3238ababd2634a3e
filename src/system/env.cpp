/*
 * Scans the whole list without stopping at a match, so that a later duplicate replaces an earlier
 * one.
 */
#include "system/env.h"

namespace tockwell {

std::optional<std::string> lookupEnv(const EnvList& env, std::string_view name) {
  std::optional<std::string> found;
  for (const std::string& entry : env) {
    // The size test keeps entry[name.size()] in range; "A=" gives an empty text, not nothing.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      found = entry.substr(name.size() + 1);
    }
  }
  return found;
}

}  // namespace tockwell
