#include "system/program_search.h"

#include <algorithm>

namespace tockwell {

std::vector<std::string> searchPathCandidates(const std::string& word,
                                              const std::optional<std::string>& searchPath) {
  if (word.find('/') != std::string::npos) return {word};
  const std::string dirs = searchPath.value_or("/bin:/usr/bin");
  std::vector<std::string> candidates;
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    const std::size_t colon = std::min(dirs.find(':', begin), dirs.size());
    const std::string dir = dirs.substr(begin, colon - begin);
    candidates.push_back((dir.empty() ? "." : dir) + "/" + word);
    begin = colon + 1;
  }
  return candidates;
}

}  // namespace tockwell
