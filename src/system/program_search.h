// Finding the program a command word names on the executable search path.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "system/env.h"

namespace tockwell {

// The places a POSIX search looks for a command word, in order: the word itself when it holds a
// "/"; else the word in each directory of searchPath, an empty entry being the working directory
// ("./word"), and "/bin:/usr/bin" standing in for a missing search path.
std::vector<std::string> searchPathCandidates(const std::string& word,
                                              const std::optional<std::string>& searchPath);

// Gives visit the same places one at a time, until it returns true; whether one did. A search
// that stops at its first find builds no more of them.
template <class Visit>
bool visitSearchPath(const std::string& word, const std::optional<std::string>& searchPath,
                     Visit visit) {
  if (word.find('/') != std::string::npos) return visit(word);
  const std::string_view dirs = searchPath ? std::string_view(*searchPath) : "/bin:/usr/bin";
  std::string candidate;
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    const std::size_t colon = std::min(dirs.find(':', begin), dirs.size());
    const std::string_view dir = dirs.substr(begin, colon - begin);
    candidate.assign(dir.empty() ? std::string_view(".") : dir).append("/").append(word);
    if (visit(candidate)) return true;
    begin = colon + 1;
  }
  return false;
}

// Finds the program for a command word as the platform's shells do. POSIX: a word holding "/" is
// used as it is once it names a regular file this process may execute (else the failure as the
// exec would report it: "no such file or directory", "permission denied"); otherwise the first
// executable regular file among the candidates of PATH in env, failing with "permission denied"
// when only files that may not be run were found, else with "executable file not found in $PATH".
// Windows: a word with a path separator or a drive is used as it is; otherwise the directories of
// PATH (its name matched without regard to case) are searched; in both cases a name without one of
// the PATHEXT extensions is also tried with each of them (.COM, .EXE, .BAT and .CMD when PATHEXT is
// unset).
Result<std::string> findExecutable(const std::string& word, const EnvList& env);

}  // namespace tockwell
