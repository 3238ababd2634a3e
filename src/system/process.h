// Running outside tools (crontab, systemctl, kubectl): an argument vector without a shell, found
// through the executable search path, the caller's environment and working directory, the given
// standard input (empty: end of input at once), standard output and standard error collected
// together.
#pragma once

#include <string>
#include <vector>

#include "result.h"

namespace tockwell {

struct ToolOutput {
  std::string output;  // combined standard output and standard error
  Status status;       // failed when the tool could not be started or exited non-zero
};

ToolOutput runTool(const std::string& tool, const std::vector<std::string>& args,
                   const std::string& input = {});

}  // namespace tockwell
