/*
 * Turns the argument words into one call and its exit status. Version and help requests are
 * matched first, by exact word count, and printed here. After that log, status and job get the
 * words behind their name, while run gets the whole list. Whatever matches nothing prints the
 * short usage to the error stream and gives 2.
 */
#include "cli/dispatch.h"

#include "cli/help_text.h"
#include "heartbeat/log_command.h"
#include "heartbeat/run_command.h"
#include "jobs/job_command.h"
#include "status/status_command.h"
#include "text/help_word.h"
#include "version.h"

namespace tockwell::cli {
namespace {

int print(std::ostream& out, std::string_view text) {
  out << text;
  out.flush();
  return 0;
}

}  // namespace

int run(const std::vector<std::string>& args, World& world, http::Client& client,
        const heartbeat::StandardStreams& streams) {
  std::ostream& out = streams.out;
  std::ostream& err = streams.err;
  const std::size_t n = args.size();
  const std::string none;
  // Both names are references into args or to none, so none has to outlive them; a missing word
  // reads as empty.
  const std::string& a0 = n > 0 ? args[0] : none;
  const std::string& a1 = n > 1 ? args[1] : none;

  if (n == 1 && (a0 == "version" || a0 == "--version")) {
    out << "tockwell " << kVersion << " (commit " << kCommit << ")\n";
    out.flush();
    return 0;
  }
  if (n == 0 || (n == 1 && isHelp(a0))) return print(out, generalHelp());
  if (n == 2) {
    if (a0 == "run" && isHelp(a1)) return print(out, runHelp());
    if (a0 == "help") {
      if (a1 == "run") return print(out, runHelp());
      if (a1 == "log") return print(out, heartbeat::logHelpText());
      if (a1 == "job") return print(out, jobs::jobHelpText());
      if (a1 == "status") return print(out, status::statusHelpText());
    }
  }
  const std::vector<std::string> rest(args.begin() + (n > 0 ? 1 : 0), args.end());
  if (a0 == "log") return heartbeat::logCommand(rest, world, client, out, err);
  if (a0 == "status") return status::statusCommand(rest, world, client, out, err);
  if (a0 == "job") return jobs::jobCommand(rest, world, out, err);
  // With fewer than three words, as in "run --", control falls through to the usage text.
  if (n >= 3 && a0 == "run") return heartbeat::runCommand(args, world, client, streams);

  err << kShortRunUsage;
  err.flush();
  return 2;
}

}  // namespace tockwell::cli
