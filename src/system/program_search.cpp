/*
 * Collects the full candidate list by giving visitSearchPath a visitor that never accepts, so the
 * walk runs to its end.
 */
#include "system/program_search.h"

namespace tockwell {

std::vector<std::string> searchPathCandidates(const std::string& word,
                                              const std::optional<std::string>& searchPath) {
  std::vector<std::string> candidates;
  visitSearchPath(word, searchPath, [&](const std::string& candidate) {
    candidates.push_back(candidate);
    return false;
  });
  return candidates;
}

}  // namespace tockwell
