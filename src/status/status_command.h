// The status command: list and describe status pages, pause and resume alerting.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "system/env.h"

namespace tockwell::status {

std::string_view statusHelpText();

// args holds the words after "status".
int statusCommand(const std::vector<std::string>& args, EnvList env, std::ostream& out,
                  http::Client& client, std::ostream& err);

}  // namespace tockwell::status
