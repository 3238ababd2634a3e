// The log command: append one event message to a recorded run.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "system/env.h"

namespace tockwell::heartbeat {

std::string_view logHelpText();

// args holds the words after "log".
int logCommand(const std::vector<std::string>& args, EnvList env, std::ostream& out,
               http::Client& client, std::ostream& err);

}  // namespace tockwell::heartbeat
