#include "system/entry_point.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "system/starting_signals.h"

namespace tockwell {

std::vector<std::string> programArguments(int argc, char** argv) {
  return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

void prepareProcess() {
  rememberStartingSignals();
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
  // (LeakSanitizer inspects the process from a helper that an undumpable process refuses.)
  ::prctl(PR_SET_DUMPABLE, 0);
#endif
}

void useBinaryStandardStreams() {}

}  // namespace tockwell
