// Placeholder until the job commands land.
#include "jobs/job_command.h"

namespace tockwell::jobs {

std::string_view jobHelpText() {
  return "Manage scheduled heartbeat jobs for the current account.\n";
}

int jobCommand(const std::vector<std::string>&, std::ostream&, std::ostream& err) {
  err << "tockwell: unknown job command; run 'tockwell job --help'\n";
  return 2;
}

}  // namespace tockwell::jobs
