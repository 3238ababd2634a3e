// The status command: list and describe status pages, pause and resume alerting.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/http_client.h"

namespace tockwell::status {

std::string_view statusHelpText();

// args holds the words after "status".
int statusCommand(const std::vector<std::string>& args, EnvList env, std::ostream& out,
                  http::Client& client, std::ostream& err);

}  // namespace tockwell::status
