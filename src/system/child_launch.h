// Starting the wrapped command as the wrapper itself was started: the signal dispositions and mask
// the wrapper was given (starting_signals.h), none of its own changes, and no descriptor of the
// wrapper's own (its HTTP connection, its pipes) — only the three standard streams and what the
// wrapper itself inherited.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "result.h"
#include "system/env.h"

namespace tockwell {

// The descriptors above the standard three that the process holds open without close-on-exec;
// nothing when they cannot be listed. Taken when the run begins, before any connection exists,
// these are the ones the command inherits along with the wrapper.
using DescriptorList = std::optional<std::vector<int>>;
DescriptorList inheritableDescriptors();

struct LaunchSpec {
  std::string program;             // the path to execute
  std::vector<std::string> words;  // its argument vector, the command word first
  EnvList env;                     // its whole environment
  int out = -1;                    // becomes its standard output; -1: the wrapper's own
  int err = -1;                    // becomes its standard error (may equal out); -1: the wrapper's
  DescriptorList inherited;        // stay open for it; every other descriptor above 2 closes
};

// Starts the process and returns its ID, or the reason it could not be started (the system's text
// in lower case, as "no such file or directory").
Result<pid_t> launchChild(const LaunchSpec& spec);

}  // namespace tockwell
