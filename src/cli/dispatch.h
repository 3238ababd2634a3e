// The dispatcher: answers version and help itself and hands every other command line to exactly
// one command, returning its exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "system/env.h"

namespace tockwell::cli {

int run(const std::vector<std::string>& args, EnvList env, std::ostream& out, http::Client& client,
        std::ostream& err);

}  // namespace tockwell::cli
