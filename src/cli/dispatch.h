// The dispatcher: answers version and help itself and hands every other command line to exactly
// one command, returning its exit status.
#pragma once

#include <string>
#include <vector>

#include "heartbeat/output_sink.h"
#include "net/http_client.h"
#include "system/world.h"

namespace tockwell::cli {

int run(const std::vector<std::string>& args, World& world, http::Client& client,
        const heartbeat::StandardStreams& streams);

}  // namespace tockwell::cli
