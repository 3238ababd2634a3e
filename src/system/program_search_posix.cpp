/*
 * Walks the PATH of the given environment, not of this process, and stops at the first regular
 * file that may be executed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "system/program_search.h"

namespace tockwell {

Result<std::string> findExecutable(const std::string& word, const EnvList& env) {
  if (word.find('/') != std::string::npos) return word;
  bool denied = false;
  std::string found;
  const bool executable =
      visitSearchPath(word, lookupEnv(env, "PATH"), [&](const std::string& candidate) {
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        if (::access(candidate.c_str(), X_OK) != 0) {
          // Remembered rather than returned, since a later directory may still hold a file that
          // can be run.
          denied = true;
          return false;
        }
        found = candidate;
        return true;
      });
  if (executable) return found;
  return Error{denied ? "permission denied" : "executable file not found in $PATH"};
}

}  // namespace tockwell
