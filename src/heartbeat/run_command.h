// The run command: report start, run the command with its output passed through and tailed,
// report completion, and end with the command's own status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "heartbeat/checkin.h"
#include "net/http_client.h"
#include "system/env.h"

namespace tockwell::heartbeat {

// args holds the whole command line after the program name, "run" first.
int runCommand(const std::vector<std::string>& args, EnvList env, std::ostream& out,
               http::Client& client, std::ostream& err);

// The same with other check-in time limits (tests shorten the retry waits).
int runCommand(const std::vector<std::string>& args, const EnvList& env, std::ostream& out,
               http::Client& client, std::ostream& err, const CheckinTimings& timings);

}  // namespace tockwell::heartbeat
