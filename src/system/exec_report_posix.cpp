/*
 * Blocks until the child has reported or executed, and reaps it only when exec failed.
 */
#include "system/exec_report_posix.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "system/error_text.h"

namespace tockwell {

Result<pid_t> awaitExec(pid_t pid, const Fd& readEnd) {
  int execError = 0;
  ssize_t n;
  while ((n = ::read(readEnd.fd, &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  // At end of input n is 0: exec closed the write end, and the running child is left for the
  // caller to wait for.
  if (n != static_cast<ssize_t>(sizeof execError)) return pid;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return Error{errorText(execError)};
}

}  // namespace tockwell
