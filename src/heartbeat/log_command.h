// The log command: append one event message to a recorded run.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "system/world.h"

namespace tockwell::heartbeat {

std::string_view logHelpText();

// args holds the words after "log"; the configuration comes from the world's environment.
int logCommand(const std::vector<std::string>& args, World& world, http::Client& client,
               std::ostream& out, std::ostream& err);

}  // namespace tockwell::heartbeat
