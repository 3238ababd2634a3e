#include "system/broken_pipes.h"

#include <csignal>

#include "system/starting_signals.h"

namespace tockwell {

// SIGPIPE is ignored while the object lives (the command itself starts with the disposition this
// process was started with).
struct IgnoreBrokenPipes::Saved {
  struct sigaction previous {};
};

IgnoreBrokenPipes::IgnoreBrokenPipes() : saved_(std::make_unique<Saved>()) {
  rememberStartingSignals();  // before this process changes them for itself
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved_->previous);
}

IgnoreBrokenPipes::~IgnoreBrokenPipes() {
  ::sigaction(SIGPIPE, &saved_->previous, nullptr);
}

}  // namespace tockwell
