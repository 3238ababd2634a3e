#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system/error_text.h"
#include "system/program_search.h"

namespace tockwell {
namespace {

// What an exec would find at the path: error 0 when this process may run it, else the errno it
// would fail with (the lookup's own, or EACCES for what is not a regular file or may not be
// executed); regular tells a file that only lacks the permission.
struct Candidate {
  int error;
  bool regular;
};

Candidate checkCandidate(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {errno, false};
  if (!S_ISREG(st.st_mode)) return {EACCES, false};
  if (::access(path.c_str(), X_OK) != 0) return {EACCES, true};
  return {0, true};
}

}  // namespace

Result<std::string> findExecutable(const std::string& word, const EnvList& env) {
  // A path is checked as the exec would check it, so that the reason is the same where the exec's
  // own error cannot come back (a user-mode emulator runs the spawned child as a fork).
  if (word.find('/') != std::string::npos) {
    const Candidate candidate = checkCandidate(word);
    if (candidate.error != 0)
      return Error{errorText(candidate.error), errorKindOf(candidate.error)};
    return word;
  }
  bool denied = false;
  std::string found;
  const bool executable =
      visitSearchPath(word, lookupEnv(env, "PATH"), [&](const std::string& path) {
        const Candidate candidate = checkCandidate(path);
        if (candidate.error == 0) {
          found = path;
          return true;
        }
        denied = denied || candidate.regular;
        return false;
      });
  if (executable) return found;
  return Error{denied ? "permission denied" : "executable file not found in $PATH"};
}

}  // namespace tockwell
