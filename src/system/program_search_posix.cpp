#include <sys/stat.h>
#include <unistd.h>

#include "system/program_search.h"

namespace tockwell {

Result<std::string> findExecutable(const std::string& word, const EnvList& env) {
  if (word.find('/') != std::string::npos) return word;
  bool denied = false;
  for (const std::string& candidate : searchPathCandidates(word, lookupEnv(env, "PATH"))) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      denied = true;
    }
  }
  return Error{denied ? "permission denied" : "executable file not found in $PATH"};
}

}  // namespace tockwell
