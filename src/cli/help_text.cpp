/*
 * Holds the help texts as compile-time constants and hands them out as views. The run help stands
 * alone and also forms the second half of the general help, so an edit to it shows in both. The
 * limits, variable names and exit codes quoted in the texts are plain words tied to no constant,
 * so a change in behaviour has to be carried over here by hand.
 */
#include "cli/help_text.h"

#include <string>

namespace tockwell::cli {
namespace {

// A raw literal prints exactly as laid out: the backslashes ending the example lines are part of
// the text and do not join lines. The text starts right after the opening parenthesis, so there is
// no blank first line. A closing parenthesis directly followed by a double quote would end the
// literal early.
constexpr std::string_view kRunHelp =
    R"(Run a scheduled command with TockWell heartbeat monitoring.

Usage:
  tockwell run [--protocol=native|cronitor] [--message=TEXT] [--json=JSON] -- <command> [args...]

Configuration (choose exactly one URL source):
  TOCKWELL_HEARTBEAT_CONFIG    Path to a private regular file containing the
                               monitor ping URL (0600 permissions on Unix).
  TOCKWELL_HEARTBEAT_URL       Ping URL supplied securely by your scheduler.
  TOCKWELL_HEARTBEAT_PROTOCOL  native (default) or cronitor; --protocol overrides it.

Copy the ping URL when creating a monitor under Configuration > Heartbeats in TockWell.
It is secret: keep it out of command arguments and the crontab.

Examples (Unix shell):
  TOCKWELL_HEARTBEAT_CONFIG=/etc/tockwell/heartbeat-url \
    tockwell run -- /usr/local/bin/my-job
  TOCKWELL_HEARTBEAT_CONFIG=/etc/tockwell/heartbeat-url \
    tockwell run --protocol=cronitor -- /usr/local/bin/my-job

"--" must precede the command; everything after it, --help included, belongs to it.
Shell operators need an explicit shell, such as sh -c 'your command'.
Cronitor mode sends Cronitor-style states to TockWell's own endpoint.

Behavior:
  - Start is reported, then success (exit 0) or failure (non-zero exit).
  - Standard output and standard error pass through; their combined last 16 KiB goes
    with the completion (neither a live nor a complete log).
  - Writing to standard error alone does not mark a job as failed.
  - Standard input passes through unrecorded; jobs should not print secrets.
  - --message=TEXT and --json=JSON append event messages after start, apart from the
    captured output: each at most 4096 bytes, at most 20 per run; JSON is a string or
    a non-empty object.
  - tockwell log --run-id UUID appends further messages to a recorded run.
  - The heartbeat configuration variables are removed from the child's environment.
  - The command runs even if a check-in fails, which is reported on standard error.

Exit status:
  The command's exit code is preserved.
  Configuration and usage errors return 2; failure to start the command returns 127.

Help: tockwell run --help
)";

constexpr std::string_view kGeneralHead =
    "TockWell client \u2014 monitor scheduled commands with heartbeat check-ins.\n"
    R"(
Usage:
  tockwell run [--protocol=native|cronitor] -- <command> [args...]
  tockwell job install --name NAME --scheduler cron|systemd|kubernetes --schedule SPEC --url-stdin -- <command> [args...]
  tockwell job list
  tockwell job status NAME
  tockwell job remove NAME
  tockwell status list
  tockwell status describe PAGE_OR_COMPONENT [--page PAGE] [--json]
  tockwell status pause PAGE_OR_COMPONENT [--page PAGE] [--for 30m] [--reason TEXT]
  tockwell status resume PAGE_OR_COMPONENT [--page PAGE]
  tockwell log --run-id UUID --text TEXT | --json JSON
  tockwell version
  tockwell help
  tockwell help run

Commands:
  log       Append a text or JSON event message to an existing run.
  run       Report start and completion around a command.
  job       Install, update, list, or remove a scheduled job.
  version   Show the client version and source commit (--version also works).
  help      Show help (-h and --help also work).

)";

}  // namespace

std::string_view generalHelp() {
  // Static, since the returned view points into this string: it is joined on the first call and
  // lives until the program exits.
  static const std::string text = std::string(kGeneralHead) + std::string(kRunHelp);
  return text;
}

std::string_view runHelp() {
  return kRunHelp;
}

}  // namespace tockwell::cli
