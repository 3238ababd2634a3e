#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system/error_text.h"
#include "system/program_search.h"

namespace tockwell {

Result<std::string> findExecutable(const std::string& word, const EnvList& env) {
  // A path is checked as the exec would check it, so that the reason is the same where the exec's
  // own error cannot come back (a user-mode emulator runs the spawned child as a fork).
  if (word.find('/') != std::string::npos) {
    struct stat st {};
    if (::stat(word.c_str(), &st) != 0) return Error{errorText(errno), errorKindOf(errno)};
    if (!S_ISREG(st.st_mode) || ::access(word.c_str(), X_OK) != 0) {
      return Error{errorText(EACCES), ErrorKind::PermissionDenied};
    }
    return word;
  }
  bool denied = false;
  std::string found;
  const bool executable =
      visitSearchPath(word, lookupEnv(env, "PATH"), [&](const std::string& candidate) {
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        if (::access(candidate.c_str(), X_OK) != 0) {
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
