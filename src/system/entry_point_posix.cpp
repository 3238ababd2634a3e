#include "system/entry_point.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <csignal>

#include "system/starting_signals.h"

namespace tockwell {

std::vector<std::string> programArguments(int argc, char** argv) {
  return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

void prepareProcess() {
  rememberStartingSignals();
  // A parent that ignored SIGCHLD would have this process's children reaped behind its back, and
  // every wait for an outside tool would then find no status (a failure taken for success). The
  // children still start with it ignored, as this process was.
  if (sigismember(&startingSignals().ignored, SIGCHLD) == 1) ::signal(SIGCHLD, SIG_DFL);
  // Every other signal found ignored is ignored once more: nothing changes for the kernel, but a
  // user-mode emulator (qemu-user) that took the signal over for itself hands it back as ignored,
  // so that the processes started from here keep it ignored across their exec, as they do
  // natively.
  for (int signo = 1; signo < NSIG; ++signo) {
    if (signo != SIGCHLD && sigismember(&startingSignals().ignored, signo) == 1) {
      ::signal(signo, SIG_IGN);
    }
  }
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
  // (LeakSanitizer inspects the process from a helper that an undumpable process refuses.)
  ::prctl(PR_SET_DUMPABLE, 0);
#endif
}

void useBinaryStandardStreams() {}

}  // namespace tockwell
