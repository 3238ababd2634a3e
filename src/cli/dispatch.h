// The dispatcher: answers version and help itself and hands every other command line to exactly
// one command, returning its exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/http_client.h"

namespace tockwell::cli {

int run(const std::vector<std::string>& args, EnvList env, std::ostream& out, http::Client& client,
        std::ostream& err);

}  // namespace tockwell::cli
