/*
 * Takes one snapshot of the ignored signals and the signal mask under a once_flag, so whichever
 * public function runs first fixes the state for the rest of the process.
 */
#include "system/starting_signals.h"

#include <pthread.h>

#include <mutex>

namespace tockwell {
namespace {

StartingSignals take() {
  StartingSignals state{};
  sigemptyset(&state.ignored);
  for (int signo = 1; signo < NSIG; ++signo) {
    struct sigaction current {};
    // With a null new action, sigaction only queries.
    if (::sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      sigaddset(&state.ignored, signo);
    }
  }
  ::pthread_sigmask(SIG_SETMASK, nullptr, &state.blocked);
  return state;
}

std::once_flag taken;
StartingSignals state;

}  // namespace

void rememberStartingSignals() {
  std::call_once(taken, [] { state = take(); });
}

const StartingSignals& startingSignals() {
  rememberStartingSignals();
  return state;
}

}  // namespace tockwell
