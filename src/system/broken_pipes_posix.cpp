#include "system/broken_pipes.h"

#include <csignal>

namespace tockwell {

// SIGPIPE is ignored while the object lives (the command itself gets the default disposition
// back when it starts).
struct IgnoreBrokenPipes::Saved {
  struct sigaction previous {};
};

IgnoreBrokenPipes::IgnoreBrokenPipes() : saved_(std::make_unique<Saved>()) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved_->previous);
}

IgnoreBrokenPipes::~IgnoreBrokenPipes() {
  ::sigaction(SIGPIPE, &saved_->previous, nullptr);
}

}  // namespace tockwell
