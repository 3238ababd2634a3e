// The status command: list and describe status pages, pause and resume alerting.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "system/world.h"

namespace tockwell::status {

std::string_view statusHelpText();

// args holds the words after "status"; the API settings come from the world's environment.
int statusCommand(const std::vector<std::string>& args, World& world, http::Client& client,
                  std::ostream& out, std::ostream& err);

}  // namespace tockwell::status
