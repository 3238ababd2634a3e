// The signal state this process was started with. Whatever the process changes for itself (its
// SIGPIPE handling, the signals it blocks while it waits), every process it starts gets this state
// back: a signal its parent ignored stays ignored (nohup, a shell's background job), and the mask
// it was given is the mask they start with.
#pragma once

#include <csignal>

namespace tockwell {

struct StartingSignals {
  sigset_t ignored;  // the signals whose disposition was SIG_IGN
  sigset_t blocked;  // the signal mask
};

// Takes note of the state; the entry point calls it before anything else. Later calls do nothing.
void rememberStartingSignals();

// The state noted; taken now when nothing was noted yet (a test that starts no executable).
const StartingSignals& startingSignals();

}  // namespace tockwell
