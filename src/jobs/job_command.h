// The job command: install, list, check and remove scheduled jobs.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tockwell::jobs {

std::string_view jobHelpText();

// args holds the words after "job".
int jobCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tockwell::jobs
