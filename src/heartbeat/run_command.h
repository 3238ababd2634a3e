// The run command: report start, run the command with its output passed through and tailed,
// report completion, and end with the command's own status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "heartbeat/checkin.h"
#include "heartbeat/output_sink.h"
#include "net/http_client.h"
#include "system/world.h"

namespace tockwell::heartbeat {

// args holds the whole command line after the program name, "run" first. The configuration and
// the command's environment come from the world's environment.
int runCommand(const std::vector<std::string>& args, World& world, http::Client& client,
               const StandardStreams& streams, const CheckinTimings& timings = {});

}  // namespace tockwell::heartbeat
