// The job command of the Windows client, until the job store and the Kubernetes scheduler are
// built for Windows: the help is there, every other job command is refused in one line before
// anything is written.
#include "jobs/job_command.h"

namespace tockwell::jobs {

int jobCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const auto isHelp = [](const std::string& word) {
    return word == "help" || word == "-h" || word == "--help";
  };
  if (args.empty() || (args.size() == 1 && isHelp(args[0]))) {
    out << jobHelpText();
    out.flush();
    return 0;
  }
  err << "tockwell: job commands are not available in the Windows client yet\n";
  err.flush();
  return 1;
}

}  // namespace tockwell::jobs
