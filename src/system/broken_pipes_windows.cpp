#include "system/broken_pipes.h"

namespace tockwell {

// Windows has no broken-pipe signal: a write to a closed pipe just fails.
struct IgnoreBrokenPipes::Saved {};

IgnoreBrokenPipes::IgnoreBrokenPipes() = default;
IgnoreBrokenPipes::~IgnoreBrokenPipes() = default;

}  // namespace tockwell
